// The text chains: positions over the same 3-byte buckets as the index of
// encode/position_index.h, but linked newest first: each position links
// to the newest one before it in its bucket, and each bucket keeps only its
// newest member. A position costs one load and two stores to add and nothing
// to drop, and a search starts at the current position's own link, without
// looking at its bucket at all; but it must meet every member of the bucket
// in the window, since an older source may match as long as a newer one.
// That is cheap where buckets hold few members in the window (text, binary
// files with few matches: about 4 to 6 a slot) and dear where they are
// crowded (markup, tables, long runs: 10 to over 100), so the parse takes
// these chains while searches over them stay short, and the index of
// position_index.h while they would not.
//
// The sparse chains of sparse_chains.h serve stretches where slots come out
// literal: they link positions in as the parse passes them and read a
// bucket's head first, so that a literal costs a load and a compare; here
// positions are added a batch ahead, which on text, where most slots are
// references, costs less than linking every position inside every match (the
// parse over those chains ran text 0.65x to 0.85x as fast as over these).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "encode/position_index.h"
#include "encode/positions.h"
#include "format/format.h"

namespace kerv {

template <std::uint32_t KEY_LEN, unsigned HASH_BITS>
class text_chains {
  public:
    using buckets = position_index<KEY_LEN, HASH_BITS>;
    static constexpr std::uint32_t RING_MASK = buckets::RING_MASK;
    // Holds nothing until cleared: no page of it is touched before it is
    // needed.
    text_chains() = default;

    // NO_POSITION's own slot gets a value too, since adding a bucket's
    // first position reads the member before it; and NO_POSITION ends every
    // chain (positions.h).
    void clear() {
        newest_.fill(NO_POSITION);
        before_[NO_POSITION & RING_MASK] = NO_POSITION;
    }

    // insert_range takes this many positions a turn: the loop's own count
    // and test were a sixth of a position's instructions. A range of a
    // multiple of it leaves no odd positions, whose loop's end was
    // mispredicted at every batch. (The pragma as an operator: as a
    // directive inside the class it threw clang-format's layout of the
    // functions after it.)
    static constexpr std::uint32_t INSERT_STEP = 4;

    // Positions below the floor are never added. The parse sets it where
    // every one of them starts MAX_MATCH zero bytes (the zero prefix before
    // the data): a search then stands for all of them with the oldest one
    // in its window, and a slot that starts with zeros does not meet the
    // whole prefix one member at a time. A multiple of INSERT_STEP.
    void set_floor(std::uint32_t floor) { floor_ = floor; }
    std::uint32_t floor() const { return floor_; }

    // Positions are added in order, each once.
    void insert_range(const std::uint8_t* data, std::uint32_t from, std::uint32_t to) {
        _Pragma("GCC unroll INSERT_STEP") for (std::uint32_t pos = std::max(from, floor_); pos < to;
                                               ++pos) {
            const std::uint32_t bucket = buckets::bucket_of(buckets::key_of(data + pos));
            const std::uint32_t newest = newest_[bucket];
            before_[pos & RING_MASK] = newest;
            two_before_[pos & RING_MASK] = before_[newest & RING_MASK];
            newest_[bucket] = pos;
        }
    }

    // The newest member of pos's bucket before pos; pos must have been
    // added, and the member is only meaningful while it lies within a
    // window of pos (else a slot it names may have been reused).
    std::uint32_t before(std::uint32_t pos) const { return before_[pos & RING_MASK]; }
    // The member before that one, kept in pos's own slot so that a search
    // reads two members a step; meaningful while before(pos) lies within a
    // window of pos: that member's slot was then not yet reused when pos
    // was added.
    std::uint32_t two_before(std::uint32_t pos) const { return two_before_[pos & RING_MASK]; }

  private:
    std::uint32_t floor_ = 0;
    std::array<std::uint32_t, 1u << HASH_BITS> newest_;
    std::array<std::uint32_t, buckets::RING_SIZE> before_;
    std::array<std::uint32_t, buckets::RING_SIZE> two_before_;
};

}  // namespace kerv
