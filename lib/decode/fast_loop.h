// The fast loop's margins and the pieces its two forms share: the portable
// one in pullfile.cpp and the one that decodes a group at a time in SSE
// registers (wide_groups.cpp, built with SSSE3 where the compiler offers it
// and taken only where the processor has it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/format.h"

namespace kerv::fast_loop {

// Flag byte and eight 2-byte references: the longest a group can be.
inline constexpr std::size_t MAX_GROUP_LEN = 1 + GROUP_SLOTS * 2;
// Every slot of the fast loop writes this many bytes, whatever its length: a
// 16-byte chunk and an 8-byte one, from the input for a literal (only its
// first byte counts) or from the reference's source. What a copy writes past
// the end of its item is rewritten by the items that follow.
inline constexpr std::uint32_t COPY_LEN = 24;
// Below this distance a reference's chunks would read bytes the same copy has
// not yet written; such references take an exact copy.
inline constexpr std::uint32_t WIDE_DISTANCE = 16;
// Input the fast loop may read for one group: the longest group, and a whole
// copy from the last place a literal can start.
inline constexpr std::size_t IN_ROOM = MAX_GROUP_LEN + COPY_LEN;
// Output room the fast loop needs for one group: eight references of
// MAX_MATCH bytes, plus a whole copy behind them.
inline constexpr std::uint32_t OUT_ROOM = GROUP_SLOTS * MAX_MATCH + COPY_LEN;
// Groups of eight literals the fast loop takes in one step: incompressible
// data is nearly all such groups, and one test of four flag bytes costs less
// than four tests that each may mispredict.
inline constexpr std::uint32_t LITERAL_RUN_GROUPS = 4;
inline constexpr std::size_t LITERAL_GROUP_LEN = 1 + GROUP_SLOTS;
inline constexpr unsigned ALL_LITERALS = 0xFF;
static_assert(COPY_LEN >= MAX_MATCH && COPY_LEN == WIDE_DISTANCE + 8);
static_assert(LITERAL_RUN_GROUPS * LITERAL_GROUP_LEN <= IN_ROOM);
static_assert(LITERAL_RUN_GROUPS * GROUP_SLOTS <= OUT_ROOM);

// Where the loop stands: the next byte to read and the next byte to write.
// Passed and returned by value, so that the two stay in registers.
struct place {
    const std::uint8_t* in;
    std::uint8_t* op;
};

// Decodes one group that is not eight literals, slot by slot: `at.in`
// points at its flag byte. Returns the place after the group. Requires
// IN_ROOM input bytes from the flag byte and OUT_ROOM output bytes from
// `at.op`, which lies in `data`.
place mixed_group(place at, std::span<std::uint8_t> data) noexcept;

// Whether wide_groups may run on this processor.
bool wide_groups_available() noexcept;

// Decodes whole groups, each at once, while `at.in` <= in_last and `at.op`
// lies some way (a few dozen bytes) before op_last, and returns the place
// after them. Requires `at.op` in `data`, in_last IN_ROOM bytes before the
// end of the input, op_last OUT_ROOM bytes before the end of `data`, and
// wide_groups_available().
place wide_groups(place at, const std::uint8_t* in_last, const std::uint8_t* op_last,
                  std::span<std::uint8_t> data) noexcept;

}  // namespace kerv::fast_loop
