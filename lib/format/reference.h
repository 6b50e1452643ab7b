// The 2-byte reference item, written in one place for the encoder and the
// decoder: the first byte holds bits 7..0 of the source position, the second
// bits 11..8 in its high nibble and length - MIN_MATCH in its low nibble.
// The position is the source modulo WINDOW_SIZE, not a distance.
#pragma once

#include <cstdint>

#include "format/format.h"

namespace kerv {

// The first byte of a reference to `source` (an absolute position: only its
// low 12 bits are stored).
constexpr std::uint8_t reference_first_byte(std::uint32_t source) {
    return static_cast<std::uint8_t>(source & 0xFF);
}

// The second byte of a reference to `source` of `length` bytes, which must
// lie in [MIN_MATCH, MAX_MATCH].
constexpr std::uint8_t reference_second_byte(std::uint32_t source, std::uint32_t length) {
    return static_cast<std::uint8_t>(((source >> 4) & 0xF0) | (length - MIN_MATCH));
}

// The 12-bit position a reference's two bytes hold.
constexpr std::uint32_t reference_position(std::uint8_t first, std::uint8_t second) {
    return first | (static_cast<std::uint32_t>(second & 0xF0) << 4);
}

// The length, MIN_MATCH to MAX_MATCH, a reference's second byte holds.
constexpr std::uint32_t reference_length(std::uint8_t second) {
    return (second & 0x0Fu) + MIN_MATCH;
}

static_assert(reference_position(0xEE, 0xF3) == 4078 && reference_length(0xF3) == 6);
static_assert(reference_first_byte(4078 + 4096) == 0xEE && reference_second_byte(4078, 6) == 0xF3);
static_assert(reference_length(reference_second_byte(0xFFF, MAX_MATCH)) == MAX_MATCH &&
              reference_position(reference_first_byte(0xFFF), reference_second_byte(0xFFF, 3)) ==
                  WINDOW_SIZE - 1);

}  // namespace kerv
