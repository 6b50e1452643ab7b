#include <algorithm>

#include "decode/pullfile.h"
#include "format/format.h"
#include "kerv/kerv.hpp"

namespace kerv {

namespace {
// The two size fields; `reserved` is never read.
constexpr std::uint32_t SIZE_FIELDS_LEN = PACKED_UNITS_OFFSET + 2;
}  // namespace

bool read_header(std::span<const std::uint8_t> file, header_info& info) noexcept {
    if (file.size() < SIZE_FIELDS_LEN) {
        return false;
    }
    // Stored big-endian; loaded in memory order and swapped, as the writer does.
    const auto field = [file](std::uint32_t offset) {
        return shortswap(static_cast<std::uint16_t>(file[offset] | (file[offset + 1] << 8)));
    };
    info.orig_units = field(ORIG_UNITS_OFFSET);
    info.packed_units = field(PACKED_UNITS_OFFSET);
    info.orig_size = std::uint32_t{info.orig_units} * UNIT_LEN;
    info.packed_size = std::uint32_t{info.packed_units} * UNIT_LEN;
    return true;
}

std::size_t unpack_input_bound(const header_info& given) noexcept {
    // The unit fields are what a file holds; the byte counts beside them
    // are a caller's to fill in (the C struct), and unpack reads the header
    // from the file itself, so they are worked out again here.
    header_info info = given;
    info.orig_size = std::uint32_t{info.orig_units} * UNIT_LEN;
    info.packed_size = std::uint32_t{info.packed_units} * UNIT_LEN;
    // Every slot decoded yields at least one needed byte, so at most orig_size
    // slots are read, in orig_size / 8 groups. Per slot, a literal costs one
    // input byte and a reference two bytes for at least three output bytes, so
    // references cost less than literals except the very last slot, which may
    // be a reference of which only one byte is still needed: all literals but
    // that one is the worst case, 9 bytes per group and one more.
    std::size_t needed = HEADER_LEN;
    if (info.orig_size != 0) {
        needed += std::size_t{info.orig_size} / GROUP_SLOTS * (1 + GROUP_SLOTS) + 1;
    }
    return needed > info.packed_size ? needed : std::size_t{info.packed_size};
}

unpack_status unpack(std::span<const std::uint8_t> file, std::span<std::uint8_t> out,
                     std::size_t& written) noexcept {
    written = 0;
    header_info info{};
    if (!read_header(file, info)) {
        return unpack_status::no_header;
    }
    // Nothing past the bound is ever read: a caller's size beyond it (up to
    // SIZE_MAX) changes nothing, and no pointer is formed past it.
    file = file.first(std::min(file.size(), unpack_input_bound(info)));
    const unpack_status status = pullfile(file, HEADER_LEN, info.packed_size, info.orig_size, out);
    if (status == unpack_status::ok) {
        written = info.orig_size;
    }
    return status;
}

}  // namespace kerv
