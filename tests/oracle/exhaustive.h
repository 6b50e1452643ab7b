// The exhaustive walk: the oracle the encoder's every byte is held to. Slow
// (about 0.1 MB/s) and plainly right. Built into kerv_testing, never into the
// shipped library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/format.h"

namespace kerv {

// What chewy answers when the run occurs nowhere in the window.
inline constexpr std::uint32_t NO_MATCH = 0x8000;
static_assert(MAX_BACK < NO_MATCH, "NO_MATCH must never be a window index");

// Lowest index i < window_len at which the lookahead_len bytes of `window`
// starting at i equal `lookahead`, or NO_MATCH. `window` must hold at least
// window_len + lookahead_len - 1 bytes: a match may run on past the window.
// Requires lookahead_len in [MIN_MATCH, MAX_MATCH] and window_len <= MAX_BACK.
std::uint32_t chewy(const std::uint8_t* lookahead, std::uint32_t lookahead_len,
                    const std::uint8_t* window, std::uint32_t window_len);

// For every slot, chewy at every length from the longest possible down to
// MIN_MATCH. Appends the group data for space[start..] (PREFIX_LEN zero bytes,
// then the data) to `groups` and returns the position where it stopped, which
// is space.size(): compress's contract, which it is tested against.
std::uint32_t compress_exhaustive(std::span<const std::uint8_t> space, std::uint32_t start,
                                  std::vector<std::uint8_t>& groups);

}  // namespace kerv
