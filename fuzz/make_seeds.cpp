// Writes the seed corpora of the three fuzz targets: the small inputs the
// format's documents work through by hand, plus pieces cut from the shared
// corpus, and (for decode) their compressed files with a few damaged
// variants. Run once by hand; its output is committed:
//   fuzz_make_seeds CORPUS_DIR fuzz
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kerv/kerv.hpp"

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

namespace {

bytes text(const char* s) {
    return bytes(s, s + std::char_traits<char>::length(s));
}

bytes repeat(std::uint8_t value, std::size_t count) {
    return bytes(count, value);
}

bytes periodic(std::size_t period, std::size_t count) {
    bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>('a' + i % period);
    }
    return out;
}

void write(const fs::path& path, const bytes& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
}

bytes packed(const bytes& data) {
    bytes file;
    if (kerv::pack(data, file) != kerv::pack_status::ok) {
        std::fprintf(stderr, "seed of %zu bytes does not pack\n", data.size());
        std::exit(1);
    }
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR FUZZ_DIR\n", argv[0]);
        return 2;
    }
    const fs::path corpus(argv[1]);
    const fs::path fuzz(argv[2]);

    std::vector<std::pair<std::string, bytes>> inputs = {
        {"empty", {}},
        {"one-byte", text("A")},
        {"two-zeros", repeat(0, 2)},
        {"three-zeros", repeat(0, 3)},
        {"eight-zeros", repeat(0, 8)},
        {"36-zeros", repeat(0, 36)},
        {"eight-a", repeat('a', 8)},
        {"40-a", repeat('a', 40)},
        {"abababab", text("abababab")},
        {"hello", text("hello hello hello!")},
        {"older-wins", text("abcXabcYabc")},
        {"longer-wins", text("abcXabcdYabcd")},
        {"past-the-block", text("ABCDEFGHIJKLMNOPQRxyzxyz")},
        {"zeros-then-letters",
         bytes{0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}},
        {"period-7-across-the-window", periodic(7, 4100)},
        {"period-19", periodic(19, 600)},
        // Long enough that the encoder steps through the run 18 bytes at a
        // time, to the end and to a break.
        {"zeros-8k", repeat(0, 8192)},
        {"zeros-a-break-zeros",
         [] {
             bytes b = repeat(0, 8192);
             b[6000] = 'x';
             return b;
         }()},
    };

    // Two pieces of every corpus file, from its first third and its second:
    // a short one for quick mutation and one that fills most of a window.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.is_regular_file() && entry.path().filename() != "LICENSE") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const bytes all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string name = path.filename().string();
        for (const auto& [offset, length] :
             {std::pair{all.size() / 3, std::size_t{700}}, {2 * all.size() / 3, 3000}}) {
            const std::size_t from = std::min(offset, all.size());
            const std::size_t to = std::min(from + length, all.size());
            inputs.emplace_back(name + "-" + std::to_string(from) + "-" + std::to_string(to - from),
                                bytes(all.begin() + static_cast<std::ptrdiff_t>(from),
                                      all.begin() + static_cast<std::ptrdiff_t>(to)));
        }
    }

    for (const auto& [name, data] : inputs) {
        write(fuzz / "roundtrip" / "corpus" / name, data);
        write(fuzz / "fast_vs_exhaustive" / "corpus" / name, data);
        write(fuzz / "decode" / "corpus" / (name + ".packed"), packed(data));
    }

    // Files no encoder writes, each reaching a different way out of decoding.
    const bytes piece = packed(inputs.back().second);
    bytes promises_more = piece;
    promises_more[0] = 0xFF;  // orig_units far beyond what the groups hold
    write(fuzz / "decode" / "corpus" / "header-promises-more", promises_more);
    write(fuzz / "decode" / "corpus" / "cut-in-half",
          bytes(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(piece.size() / 2)));
    write(fuzz / "decode" / "corpus" / "three-bytes", bytes{0x00, 0x01, 0x00});
    // Eight references, the first two into the prefix (its last byte
    // repeated), the rest overlapping or before position 0 once decoded.
    write(fuzz / "decode" / "corpus" / "hand-built-references",
          bytes{0x00, 0x10, 0x00, 0x03, 0,    0,    0,    0,    0x00, 0xED, 0xFF, 0x00, 0x00,
                0xF0, 0x0F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA});
    std::printf("%zu inputs written\n", inputs.size());
    return 0;
}
