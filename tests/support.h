// What the unit tests share: byte helpers, the corpus, the position space,
// the decoder's exact loop behind unpack's contract, and the worked examples
// of tests/data/examples.txt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/pullfile.h"
#include "format/format.h"
#include "kerv/kerv.hpp"
#include "tests/oracle/pullfile_exact.h"

namespace kerv::test {

using bytes = std::vector<std::uint8_t>;

// Bytes written as hexadecimal pairs, blanks between them ignored.
inline bytes from_hex(const std::string& hex) {
    bytes out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= hex.size()) {
            throw std::invalid_argument("odd hex digit at the end of: " + hex);
        }
        std::size_t used = 0;
        const unsigned long value = std::stoul(hex.substr(i, 2), &used, 16);
        if (used != 2) {
            throw std::invalid_argument("not a hex byte at offset " + std::to_string(i) + ": " +
                                        hex);
        }
        out.push_back(static_cast<std::uint8_t>(value));
        i += 2;
    }
    return out;
}

inline bytes from_text(const std::string& text) {
    return bytes(text.begin(), text.end());
}

// Upper-case hex pairs parted by blanks: readable when a comparison fails.
inline std::string to_hex(std::span<const std::uint8_t> b) {
    std::string s;
    char buf[4];
    for (std::uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    if (!s.empty()) {
        s.pop_back();
    }
    return s;
}

inline bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The build's KERV_CORPUS_DIR and KERV_CORPUS_REAL_DIR settings; either may
// be missing.
inline std::filesystem::path corpus_dir() {
    return KERV_CORPUS_DIR;
}
inline std::filesystem::path corpus_real_dir() {
    return KERV_CORPUS_REAL_DIR;
}

// Both, for the tests that hold outputs to each folder's expected/ files.
struct corpus_folder {
    const char* name;  // as a test's name shows it
    std::filesystem::path (*path)();
};
inline constexpr corpus_folder CORPUS_FOLDERS[] = {{"corpus", corpus_dir},
                                                   {"corpus_real", corpus_real_dir}};
// GoogleTest shows a parameter by this, in place of its bytes.
inline void PrintTo(const corpus_folder& folder, std::ostream* out) {
    *out << folder.name;
}

// The zero prefix, then the data: what the encoders read.
inline bytes position_space(const bytes& data) {
    bytes space(PREFIX_LEN + data.size(), 0);
    std::copy(data.begin(), data.end(), space.begin() + PREFIX_LEN);
    return space;
}

// unpack with another of the token decoder's entry points.
template <auto pull>
unpack_status unpack_with(std::span<const std::uint8_t> file, std::span<std::uint8_t> out,
                          std::size_t& written) {
    written = 0;
    header_info info{};
    if (!read_header(file, info)) {
        return unpack_status::no_header;
    }
    const unpack_status status = pull(file, HEADER_LEN, info.packed_size, info.orig_size, out);
    if (status == unpack_status::ok) {
        written = info.orig_size;
    }
    return status;
}

// unpack with the fast loops replaced by the exact one.
inline constexpr auto unpack_exact = unpack_with<pullfile_exact>;
// unpack without the group-at-once loop, as where the processor lacks SSSE3.
inline constexpr auto unpack_portable = unpack_with<pullfile_portable>;

// One line of tests/data/examples.txt, whose opening comment says what each
// kind holds.
struct example {
    std::string kind;  // "pack", "unpack", or the status unpacking fails with
    std::string name;
    bytes data;
    bytes file;
};

inline std::vector<example> examples() {
    const std::filesystem::path path = KERV_EXAMPLES_FILE;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const auto trimmed = [](const std::string& field) {
        const auto first = field.find_first_not_of(' ');
        return first == std::string::npos
                   ? std::string()
                   : field.substr(first, field.find_last_not_of(' ') - first + 1);
    };
    std::vector<example> all;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
            fields.push_back(trimmed(line.substr(from, bar - from)));
        }
        fields.push_back(trimmed(line.substr(from)));
        if (fields.size() != 4) {
            throw std::runtime_error(path.string() + ": not four fields: " + line);
        }
        all.push_back({fields[0], fields[1], from_hex(fields[2]), from_hex(fields[3])});
    }
    return all;
}

// The examples of one kind; never empty, so that a loop over them cannot
// pass by running no case.
inline std::vector<example> examples(const std::string& kind) {
    std::vector<example> chosen;
    for (example& ex : examples()) {
        if (ex.kind == kind) {
            chosen.push_back(std::move(ex));
        }
    }
    if (chosen.empty()) {
        throw std::runtime_error("no example of kind " + kind);
    }
    return chosen;
}

// The example whose name begins with `prefix`.
inline example example_named(const std::string& prefix) {
    for (example& ex : examples()) {
        if (ex.name.starts_with(prefix)) {
            return ex;
        }
    }
    throw std::runtime_error("no example named " + prefix + "...");
}

}  // namespace kerv::test
