// The constants and the header layout of the compressed file, shared by the
// compressor and the decompressor. docs/FORMAT.md describes the same bytes in
// prose; every number here has its counterpart there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kerv {

// Span of a reference's 12-bit position: sources are stored modulo this.
inline constexpr std::uint32_t WINDOW_SIZE = 4096;
// Longest reference: a 4-bit length field holds length - MIN_MATCH.
inline constexpr std::uint32_t MAX_MATCH = 18;
// Shortest reference: a 2-byte item must cover more than 2 bytes to pay.
inline constexpr std::uint32_t MIN_MATCH = 3;
// Zero bytes standing before the data in the position space.
inline constexpr std::uint32_t PREFIX_LEN = WINDOW_SIZE - MAX_MATCH;
// Farthest distance back a reference reaches (4,096 would alias distance 0).
inline constexpr std::uint32_t MAX_BACK = WINDOW_SIZE - 1;

// Header: two big-endian 16-bit fields counting 8-byte units, then 4 bytes
// that are written as zero and never read.
inline constexpr std::uint32_t HEADER_LEN = 8;
inline constexpr std::uint32_t ORIG_UNITS_OFFSET = 0;
inline constexpr std::uint32_t PACKED_UNITS_OFFSET = 2;
inline constexpr std::uint32_t RESERVED_OFFSET = 4;
inline constexpr std::uint32_t RESERVED_LEN = 4;
inline constexpr std::uint32_t UNIT_LEN = 8;
// Items a flag byte describes.
inline constexpr std::uint32_t GROUP_SLOTS = 8;
// Files are padded to a multiple of this with copies of their last byte.
inline constexpr std::uint32_t PAD_MULTIPLE = 4;
// First size (in bytes) that a 16-bit count of 8-byte units cannot hold.
inline constexpr std::uint32_t SIZE_LIMIT = UNIT_LEN * 65536;

static_assert(PREFIX_LEN == 4078);
static_assert(MAX_MATCH - MIN_MATCH == 15, "the length must fit the low four bits of a reference");
static_assert(WINDOW_SIZE == 1u << 12, "a reference stores its position in 12 bits");

// Returns the 16-bit value with its two bytes exchanged. The header is stored
// big-endian; the machine is little-endian, so a swap before writing the two
// bytes in memory order (and after reading them) gives the stored order.
constexpr std::uint16_t shortswap(std::uint16_t value) {
    return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

// Most group bytes that `data_len` bytes of data can take: all literals, one
// flag byte per eight of them.
constexpr std::size_t max_group_bytes(std::size_t data_len) {
    return data_len + (data_len + GROUP_SLOTS - 1) / GROUP_SLOTS;
}

// Longest file for `data_len` bytes of data: the header, max_group_bytes and
// the padding behind them.
constexpr std::size_t max_file_size(std::size_t data_len) {
    const std::size_t used = HEADER_LEN + max_group_bytes(data_len);
    return (used + PAD_MULTIPLE - 1) / PAD_MULTIPLE * PAD_MULTIPLE;
}

}  // namespace kerv
