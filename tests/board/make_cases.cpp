// Writes the board test's cases as a C header: compressed files and what
// kerv_unpack makes of them (status, restored bytes, and the length of the
// shortest start of the file that restores the same), so that the program
// on the board checks the streaming decoder against the host's whole-file
// decoder. The files: a text, a binary, data whose zeros come from the zero
// prefix, damaged files, and the worked examples (tests/data/examples.txt).
//   board_cases OUT_HEADER
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kerv/kerv.h"
#include "kerv/kerv.hpp"
#include "tests/support.h"

namespace {

using kerv::test::bytes;

// One case of the table: a packed file and the whole-file decoder's answer for it. The status may
// be a failure; the board's run expects the same one from the streaming decoder.
struct board_case {
    std::string name;
    bytes file;
    kerv_status status = KERV_OK;
    bytes restored;
    // Stays 0 unless status is KERV_OK, since a file that fails has no shortest good start.
    std::size_t taken = 0;
};

// Sizes the buffer from the header's orig_size before decoding, so an unreadable header returns
// early with restored empty.
kerv_status unpack_whole(const bytes& file, bytes& restored) {
    kerv_header header{};
    restored.clear();
    if (kerv_read_header(file.data(), file.size(), &header) != KERV_OK) {
        return KERV_NO_HEADER;
    }
    restored.resize(header.orig_size);
    std::size_t written = 0;
    const kerv_status status =
        kerv_unpack(file.data(), file.size(), restored.data(), restored.size(), &written);
    // Keeps just the bytes the decoder reports as written, so the table never holds the buffer's
    // zero fill as restored data.
    restored.resize(written);
    return status;
}

board_case described(std::string name, bytes file) {
    board_case c;
    c.name = std::move(name);
    c.file = std::move(file);
    c.status = unpack_whole(c.file, c.restored);
    if (c.status == KERV_OK) {
        // A longer start restores whatever a shorter one does, so the
        // shortest is found by halving.
        std::size_t low = 0;
        // The full size is known to decode. Throughout the loop a start of high bytes decodes and
        // any start shorter than low fails, so they meet at the shortest. With 16 bytes of which
        // 13 suffice: 8 and 12 fail, 14 and 13 succeed, and low ends at 13.
        std::size_t high = c.file.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            bytes ignored;
            if (unpack_whole(bytes(c.file.begin(), c.file.begin() + static_cast<long>(mid)),
                             ignored) == KERV_OK) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        c.taken = low;
    }
    return c;
}

// Ends the program when packing fails, so callers can use the result unchecked.
bytes packed(const bytes& data) {
    bytes file;
    if (kerv::pack(data, file) != kerv::pack_status::ok) {
        std::fprintf(stderr, "board_cases: %zu bytes do not pack\n", data.size());
        std::exit(1);
    }
    return file;
}

// Exactly size bytes of words picked by a fixed-seed generator, the same on each run; the last
// word may be cut short.
bytes text(std::size_t size) {
    static const char* const words[] = {"the ",   "ring ", "holds ", "four ", "thousand ",
                                        "bytes ", "of ",   "a ",     "file ", "restored ",
                                        "chunk ", "by ",   "flash ", "and ",  "serial\n"};
    bytes out;
    std::uint32_t state = 12345;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        // Takes the word from the upper half of the state, because the low bits of such a
        // generator repeat after short periods. The 15 must equal the number of words.
        for (const char* w = words[(state >> 16) % 15]; *w != 0 && out.size() < size; ++w) {
            out.push_back(static_cast<std::uint8_t>(*w));
        }
    }
    return out;
}

// Machine code and tables, roughly: counters, repeated records, noise.
bytes binary(std::size_t size) {
    bytes out;
    std::uint32_t state = 777;
    for (std::uint32_t i = 0; out.size() < size; ++i) {
        // A xorshift step: a state of zero would stay zero, but a nonzero start never reaches it.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        switch (state % 3) {
            case 0:
                for (int b = 0; b < 4; ++b) {
                    // Lowest byte first: i = 258 gives 2, 1, 0, 0.
                    out.push_back(static_cast<std::uint8_t>(i >> (8 * b)));
                }
                break;
            case 1:
                for (const unsigned b : {0x2Du, 0xE9u, 0xF0u, 0x41u, 0x04u, 0x46u, 0x00u, 0x20u}) {
                    out.push_back(static_cast<std::uint8_t>(b));
                }
                break;
            default:
                out.push_back(static_cast<std::uint8_t>(state >> 8));
                break;
        }
    }
    // The last record can run up to 7 bytes past size.
    out.resize(size);
    return out;
}

// C has no empty arrays or initialisers, so empty data becomes one 0; the true length, 0, goes
// into the case table.
void write_array(std::FILE* out, const std::string& name, const bytes& data) {
    std::fprintf(out, "static const uint8_t %s[%zu] = {", name.c_str(),
                 data.empty() ? 1 : data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", data[i]);
    }
    std::fprintf(out, "%s};\n", data.empty() ? "0" : "\n");
}

// Escapes quotes and backslashes alone, so a name must not hold a line break.
std::string c_string(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_HEADER\n", argv[0]);
        return 2;
    }
    std::vector<board_case> cases;
    // Kept apart because the damaged cases below are made from it.
    const bytes prose = packed(text(20000));
    cases.push_back(described("text", prose));
    cases.push_back(described("binary", packed(binary(12000))));
    {
        // Zeros at the start and after a short text: references into the
        // prefix, first from its oldest byte, then from the window's edge.
        bytes data(700, 0);
        const bytes words = text(600);
        data.insert(data.end(), words.begin(), words.end());
        data.insert(data.end(), 300, 0);
        cases.push_back(described("zero prefix", packed(data)));
    }
    {
        // The header survives the cut and still declares the full size.
        bytes cut(prose.begin(), prose.begin() + static_cast<long>(prose.size() / 2));
        cases.push_back(described("damaged: cut in half", cut));
        // Byte 1 is the low byte of the header's big-endian orig_units. 20000 bytes are 2500
        // units, 0x09C4, so adding 4 gives 0x09C8 without a carry; another text size could need
        // one.
        bytes more = prose;
        // Four units more than the groups hold.
        more[1] = static_cast<std::uint8_t>(more[1] + 4);
        cases.push_back(described("damaged: header declares more", more));
        bytes flipped = prose;
        // Starts at 100 to leave the header intact; whatever status results is recorded.
        for (std::size_t at = 100; at < flipped.size(); at += 997) {
            flipped[at] = static_cast<std::uint8_t>(flipped[at] ^ 0x5A);
        }
        cases.push_back(described("damaged: flipped bytes", flipped));
    }
    // Indexes follow the order of the push_back calls above, so a case inserted earlier must shift
    // them.
    if (cases[3].status != KERV_TRUNCATED || cases[4].status != KERV_DATA_ENDS_EARLY) {
        std::fprintf(stderr, "board_cases: the damaged files do not fail as meant (%s, %s)\n",
                     kerv_status_name(cases[3].status), kerv_status_name(cases[4].status));
        return 1;
    }
    for (const kerv::test::example& ex : kerv::test::examples()) {
        cases.push_back(described("example: " + ex.name, ex.file));
    }

    // Opened after the check, so a failure there leaves an existing header untouched.
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // The field order here must match the initialisers written below, which are positional.
    std::fprintf(out,
                 "/* Written by board_cases (tests/board/make_cases.cpp); not edited by hand. */\n"
                 "#include <stdint.h>\n\n"
                 "struct board_case {\n"
                 "    const char* name;\n"
                 "    const uint8_t* file;\n"
                 "    uint32_t file_size;\n"
                 "    int status; /* kerv_unpack's */\n"
                 "    const uint8_t* restored;\n"
                 "    uint32_t restored_size;\n"
                 "    uint32_t taken; /* The shortest start that restores, on KERV_OK. */\n"
                 "};\n\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        write_array(out, "file_" + std::to_string(i), cases[i].file);
        write_array(out, "restored_" + std::to_string(i), cases[i].restored);
    }
    std::fprintf(out, "\nstatic const struct board_case board_cases[] = {\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const board_case& c = cases[i];
        std::fprintf(out, "    {\"%s\", file_%zu, %zuu, %d, restored_%zu, %zuu, %zuu},\n",
                     c_string(c.name).c_str(), i, c.file.size(), static_cast<int>(c.status), i,
                     c.restored.size(), c.taken);
    }
    std::fprintf(out, "};\n");
    // Buffered output may reach the disk only at fclose, so its failure must fail the program too.
    return std::fclose(out) == 0 ? 0 : 1;
}
