// A second index for data whose buckets are crowded (small alphabets,
// tables, long runs of repeats): every position linked to the next one whose
// first LEN bytes hash alike. Once a walk holds a source that matches LEN
// bytes, every longer source shares those bytes with it, so the walk may go
// on along this chain from there and pass over the many members of the
// bucket that match fewer. Its upkeep costs at every position about what it
// saves on ordinary text, so the parse keeps it only while walks are long.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "format/format.h"

namespace kerv {

class deep_chain {
  public:
    static constexpr std::uint32_t LEN = 6;

    deep_chain() { clear(); }

    // Off, and nothing linked.
    void clear() {
        from_ = OFF;
        steps_ = 0;
        slots_ = 0;
        // So far back that no position is ever linked from it.
        std::fill(std::begin(newest_), std::end(newest_), NONE);
    }

    bool on() const { return from_ != OFF; }

    // Whether the chain from `source` on holds every position inserted since.
    bool covers(std::uint32_t source) const { return source >= from_; }

    // Links `pos`, the position after the last one inserted. Only while on.
    void insert(const std::uint8_t* data, std::uint32_t pos) {
        std::uint64_t word;
        std::memcpy(&word, data + pos, sizeof word);
        const std::uint64_t key = word & ((std::uint64_t{1} << (8 * LEN)) - 1);
        const auto bucket =
            static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - BITS));
        const std::uint32_t newest = newest_[bucket];
        next_[pos & RING_MASK] = 0;
        // A member too far back to fit the distance (or whose ring slot a
        // later position has taken) is not linked: the dummy slot takes it.
        const std::uint32_t distance = pos - newest;
        next_[distance < RING_SIZE ? (newest & RING_MASK) : RING_SIZE] =
            static_cast<std::uint16_t>(distance);
        newest_[bucket] = pos;
    }

    // The next member after `pos`, or `pos` itself when there is none yet.
    std::uint32_t after(std::uint32_t pos) const { return pos + next_[pos & RING_MASK]; }

    // A finished slot and the members its walk visited.
    void count(std::uint32_t steps) {
        steps_ += steps;
        ++slots_;
    }

    // Switches the chain on while walks are long and off once they are
    // short; `inserted` is the next position to be inserted.
    void review(std::uint32_t inserted) {
        if (slots_ < REVIEW_SLOTS) {
            return;
        }
        if (!on() && steps_ > ON_STEPS * slots_) {
            from_ = inserted;
        } else if (on() && steps_ < OFF_STEPS * slots_) {
            from_ = OFF;
        }
        steps_ = 0;
        slots_ = 0;
    }

  private:
    static constexpr std::uint32_t OFF = 0xFFFFFFFF;
    static constexpr std::uint32_t NONE = 0x80000000;
    static constexpr unsigned BITS = 12;
    // Distances fit 16 bits; a ring of twice the window keeps the slot of
    // every position a walk can reach.
    static constexpr std::uint32_t RING_SIZE = 2 * WINDOW_SIZE;
    static constexpr std::uint32_t RING_MASK = RING_SIZE - 1;
    static_assert(RING_SIZE <= 0x10000 && std::has_single_bit(RING_SIZE));
    // Members visited per slot: text has about 5 without the chain, a table
    // over a small alphabet about 58, and about 18 with it.
    static constexpr std::uint32_t REVIEW_SLOTS = 256;
    static constexpr std::uint32_t ON_STEPS = 16;
    static constexpr std::uint32_t OFF_STEPS = 8;

    std::uint16_t next_[RING_SIZE + 1];  // The last is the dummy slot.
    std::uint32_t newest_[1u << BITS];
    std::uint32_t from_;
    std::uint32_t steps_;
    std::uint32_t slots_;
};

}  // namespace kerv
