// The encoder's internal entry points. Both encoders read a position space:
// PREFIX_LEN zero bytes followed by the data, so that data byte k sits at
// index PREFIX_LEN + k, exactly as a decoder's history holds it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kerv {

// Lowest index i < window_len at which the lookahead_len bytes of `window`
// starting at i equal `lookahead`, or NO_MATCH. `window` must hold at least
// window_len + lookahead_len - 1 bytes: a match may run on past the window.
// Requires lookahead_len in [MIN_MATCH, MAX_MATCH] and window_len <= MAX_BACK.
std::uint32_t chewy(const std::uint8_t* lookahead, std::uint32_t lookahead_len,
                    const std::uint8_t* window, std::uint32_t window_len);

// The reference walk: for every slot, chewy at every length from the longest
// possible down to MIN_MATCH. Slow (about 0.1 MB/s) and obviously right; it is
// the oracle the fast encoder is tested against. Appends the group data for
// space[start..] to `groups` and returns the position where it stopped, which
// is space.size().
std::uint32_t compress_exhaustive(std::span<const std::uint8_t> space, std::uint32_t start,
                                  std::vector<std::uint8_t>& groups);

// Same contract and the same bytes as compress_exhaustive, in linear time.
std::uint32_t compress(std::span<const std::uint8_t> space, std::uint32_t start,
                       std::vector<std::uint8_t>& groups);

// Bytes compress_padded may read past the end of the position space: its
// word-at-a-time comparisons run over the end instead of testing for it.
inline constexpr std::uint32_t COMPRESS_SLACK = 32;

// compress over a position space of `end` bytes at `data`, followed by at
// least COMPRESS_SLACK readable bytes (of any value: they never count towards
// a match). Saves compress's copy when the caller can allocate the slack.
std::uint32_t compress_padded(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                              std::vector<std::uint8_t>& groups);

}  // namespace kerv
