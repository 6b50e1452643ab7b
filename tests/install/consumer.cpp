// Uses an installed kerv the way an outside project would: packs buffers,
// reads the header back and unpacks, and checks every byte. Exits 0 and prints
// "consumer: ok" when everything holds, 1 with the first difference otherwise.
#include <kerv/kerv.hpp>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

// Packs `data`, unpacks the result and compares it with the first
// orig_units * 8 bytes of `data`, which is all the format restores.
void round_trip(const std::vector<std::uint8_t>& data, const char* label) {
    std::vector<std::uint8_t> file;
    if (kerv::pack(data, file) != kerv::pack_status::ok) {
        std::fprintf(stderr, "consumer: FAILED: pack of %s\n", label);
        ++failures;
        return;
    }
    kerv::header_info info{};
    check(kerv::read_header(file, info), "read_header of a packed file");
    check(info.orig_size == data.size() / 8 * 8, "orig_size counts whole 8-byte units");
    check(file.size() % 4 == 0 && file.size() >= info.packed_size, "file length and padding");

    std::vector<std::uint8_t> out(info.orig_size + 16, 0xA5);
    std::size_t written = 99;
    const kerv::unpack_status status = kerv::unpack(file, out, written);
    if (status != kerv::unpack_status::ok || written != info.orig_size) {
        std::fprintf(stderr, "consumer: FAILED: unpack of %s: status %d, %zu bytes\n", label,
                     static_cast<int>(status), written);
        ++failures;
        return;
    }
    for (std::size_t i = 0; i < written; ++i) {
        if (out[i] != data[i]) {
            std::fprintf(stderr, "consumer: FAILED: %s differs at byte %zu\n", label, i);
            ++failures;
            return;
        }
    }
    if (info.orig_size > 0) {
        std::vector<std::uint8_t> small(info.orig_size - 1);
        check(kerv::unpack(file, small, written) == kerv::unpack_status::buffer_too_small,
              "a buffer one byte short is refused");
    }
}

}  // namespace

int main() {
    // The library's bytes are fixed: the text abababab packs to exactly this.
    const std::vector<std::uint8_t> abab{'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'};
    const std::vector<std::uint8_t> abab_file{0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                              0x03, 0x61, 0x62, 0xEE, 0xF3, 0xF3, 0xF3, 0xF3};
    std::vector<std::uint8_t> file;
    check(kerv::pack(abab, file) == kerv::pack_status::ok && file == abab_file,
          "abababab packs to its known 16 bytes");
    round_trip(abab, "abababab");

    // Text-like runs mixed with pseudo-random bytes, 20,003 bytes long so that
    // the last 3 bytes are the tail that is never restored.
    std::vector<std::uint8_t> mixed(20003);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        state = state * 1103515245u + 12345u;
        mixed[i] = (i / 700) % 2 == 0 ? static_cast<std::uint8_t>("kerv packs "[i % 11])
                                      : static_cast<std::uint8_t>(state >> 24);
    }
    round_trip(mixed, "20,003 mixed bytes");
    round_trip({}, "the empty input");

    const std::vector<std::uint8_t> huge(kerv::MAX_INPUT_SIZE, 0);
    check(kerv::pack(huge, file) == kerv::pack_status::input_too_large,
          "an input of MAX_INPUT_SIZE bytes is refused");

    if (failures != 0) {
        return 1;
    }
    std::puts("consumer: ok");
    return 0;
}
