// Stretches of the data that repeat a stretch further back than the window
// reaches, byte for byte over more than a window's length (a file stored
// twice, a block copied whole). A slot's choice depends only on the window
// behind it and its lookahead, so where both are the same bytes as those of
// a slot `distance` back, so is the choice, moved by `distance`: the parse
// there can copy its own earlier slots instead of searching.
#pragma once

#include <cstdint>
#include <vector>

namespace kerv {

struct repeat {
    // Every slot starting in [from, until) has the choice of the slot
    // `distance` before it, whose window is whole.
    std::uint32_t from;
    std::uint32_t until;
    std::uint32_t distance;  // At least WINDOW_SIZE.
};

// Repeats shorter than this are parsed as any other stretch: filling the
// index again behind a copied one costs about a window's worth of upkeep.
inline constexpr std::uint32_t REPEAT_MIN = 8192;

// The repeats of at least REPEAT_MIN slot positions in the position space of
// `end` bytes at `data` (followed by COMPRESS_SLACK readable bytes), from
// `start` on, in order and apart. Finds most such repeats, not all: it
// looks for them only every 8 KB (repeats.cpp), at a cost of well under
// an instruction a byte.
std::vector<repeat> find_repeats(const std::uint8_t* data, std::uint32_t end, std::uint32_t start);

// The slot positions that `repeats` cover.
std::uint32_t repeated_bytes(const std::vector<repeat>& repeats);

}  // namespace kerv
