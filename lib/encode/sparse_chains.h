// The sparse chains: positions chained newest first by a hash of their
// first MIN_MATCH bytes, the index for stretches where slots seldom find a
// source (compressed or encrypted data, pictures). Linking a position in is two stores and
// nothing ever leaves: a member is inside the window when it is fewer than
// WINDOW_SIZE positions back, which a walk sees by comparing positions, and
// the first member that is not ends it. With more hash bits than the
// oldest-first index, a slot on such data is most often a literal after one
// load and one compare.
//
// A walk from the newest member towards older ones that keeps the longest
// match, and the older of equal ones, ends with the oldest source of the
// longest match: it has to visit every member inside the window, which is
// cheap only where the chains are short.
//
// Members are kept as links: a position plus WINDOW_SIZE, so that the empty
// link, 0, lies outside the window of every position, even of those whose
// window still starts at the position space's first byte. (A link, not a
// position: the empty link is not NO_POSITION, which the other structures
// share.)
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "encode/positions.h"
#include "format/format.h"

namespace kerv {

class sparse_chains {
  public:
    using link = std::uint32_t;
    static constexpr link EMPTY = 0;
    // Twice the oldest-first index's buckets: on random bytes one bucket in
    // sixteen then holds a member inside the window, against one in four.
    static constexpr unsigned HASH_BITS = 16;
    static constexpr std::uint32_t HEADS = 1u << HASH_BITS;
    // A link lives in its position's slot of the ring until the position
    // RING_SIZE later takes it; chains are only followed inside the window,
    // and positions are linked in only up to the slot being searched.
    static constexpr std::uint32_t RING_SIZE = 2 * WINDOW_SIZE;
    static constexpr std::uint32_t RING_MASK = RING_SIZE - 1;

    using key_type = std::uint32_t;
    static key_type key_of(const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        static_assert(MIN_MATCH == 3);
        return v & 0xFFFFFF;
    }

    // Holds nothing and touches no page until taken up.
    sparse_chains() = default;

    // The chains are cleared when next taken up: a parse of other data, or
    // from elsewhere, begins.
    void forget() { cleared_ = false; }

    // Links in every position of the window of `current` that is not yet
    // linked, so that the chains hold all positions from window_start to
    // current - 1. Positions linked before and still inside the window stay
    // as they are; older ones are passed over, as a walk ends at them.
    void take_up(const std::uint8_t* data, std::uint32_t window_start, std::uint32_t current) {
        if (!cleared_) {
            heads_.fill(EMPTY);
            older_.fill(EMPTY);
            cleared_ = true;
            linked_ = window_start;
        }
        for (linked_ = std::max(linked_, window_start); linked_ < current; ++linked_) {
            link_in(key_of(data + linked_), linked_);
        }
    }

    // Where the parse leaves the chains: every position below `pos` is
    // linked in.
    void linked_up_to(std::uint32_t pos) { linked_ = pos; }

    // Links `pos`, whose first bytes are `key`, in as its bucket's newest
    // member, and returns the member before it; that member's link is
    // stored only by link_older(), which may be left out where it lies
    // outside pos's window: the ring then still holds a link stored for a
    // position RING_SIZE or more before pos (or EMPTY), which lies outside
    // the window of every slot whose walk reaches pos.
    link link_newest(key_type key, std::uint32_t pos) {
        link& head = heads_[bucket_of(key)];
        const link before = head;
        head = pos + WINDOW_SIZE;
        return before;
    }
    void link_older(std::uint32_t pos, link before) {
        older_[(pos + WINDOW_SIZE) & RING_MASK] = before;
    }

    link link_in(key_type key, std::uint32_t pos) {
        const link before = link_newest(key, pos);
        link_older(pos, before);
        return before;
    }

    link older(link l) const { return older_[l & RING_MASK]; }

    // Whether the member `l` is a source for a slot at `current`: at most
    // MAX_BACK positions back. Every member lies before the slot, which is
    // linked in only once its head has been read.
    static bool in_window(link l, std::uint32_t current) {
        static_assert(MAX_BACK + 1 == WINDOW_SIZE);
        return l > current;
    }
    static std::uint32_t position(link l) { return l - WINDOW_SIZE; }

  private:
    static std::uint32_t bucket_of(key_type key) { return bucket_by_hash<HASH_BITS>(key); }

    std::array<link, HEADS> heads_;
    std::array<link, RING_SIZE> older_;
    std::uint32_t linked_ = 0;
    bool cleared_ = false;
};

}  // namespace kerv
