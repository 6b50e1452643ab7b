// The token decoder's internal entry points, shared by `unpack`, the tests and
// the fuzzers (tests/oracle/pullfile_exact.h is the slot-by-slot oracle they
// are held to).
//
// The history is the position space, held without a copy of the prefix: the
// PREFIX_LEN zero bytes are implied, and the decoded bytes live in the caller's
// output buffer. History offset o therefore reads 0 when o < PREFIX_LEN and
// out[o - PREFIX_LEN] otherwise, and the history length is PREFIX_LEN plus the
// number of bytes decoded so far.
#pragma once

#include <cstdint>
#include <span>

#include "kerv/kerv.hpp"

namespace kerv {

// Decodes the groups that begin at file[start] into out[0, orig_size).
//
// When the decoding ends:
//   1. `file` shorter than packed_size: truncated, nothing decoded.
//   2. `out` shorter than orig_size: buffer_too_small, nothing decoded.
//   3. Slots are decoded in order (flag bit 0 first) until orig_size bytes
//      are decoded, which may be in the middle of a group or of a reference;
//      nothing after that point is read, and nothing past out[orig_size] is
//      ever written.
//   4. A flag byte, literal or reference byte still needed that lies at or
//      past file.size(): data_ends_early.
//   5. Otherwise ok, with the restored bytes in out[0, orig_size).
// An orig_size of 0 is ok at once, whatever follows `start`.
// On any result but ok the contents of out[0, orig_size) are unspecified.
// Never reads `file` or writes `out` out of bounds, for any arguments.
unpack_status pullfile(std::span<const std::uint8_t> file, std::uint32_t start,
                       std::uint32_t packed_size, std::uint32_t orig_size,
                       std::span<std::uint8_t> out) noexcept;

// The same contract and the same bytes as pullfile, without the loop that
// decodes a group at a time in SSE registers: what a processor without SSSE3
// runs, so that tests hold it to the others on any machine.
unpack_status pullfile_portable(std::span<const std::uint8_t> file, std::uint32_t start,
                                std::uint32_t packed_size, std::uint32_t orig_size,
                                std::span<std::uint8_t> out) noexcept;

// Decodes the reference whose two bytes are item[0] and item[1] and appends
// the bytes it names behind the `produced` bytes already decoded in `data`,
// one at a time so that overlapping runs repeat. Stops at the end of `data`
// and returns how many bytes it appended: min(length, data.size() - produced).
// A byte taken from outside the history (before offset 0, or at the current
// end when the source is the end itself) is 0xFF.
// Requires produced <= data.size() < 2^32 - PREFIX_LEN.
std::uint32_t copyref(const std::uint8_t* item, std::span<std::uint8_t> data,
                      std::uint32_t produced) noexcept;

}  // namespace kerv
