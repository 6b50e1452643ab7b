// Positions bucketed by a hash of their first KEY_LEN bytes, each bucket a
// list from oldest to newest.
//
// The links of all positions and the two ends of every bucket share one
// array: a position's link is at its ring slot, and bucket b owns the pair
// at BUCKETS_AT + 2b, whose first entry serves as the link *to* the bucket's
// oldest member (its head) and whose second holds the entry that links to
// its newest: the newest member's slot, or the head entry while the bucket
// is empty. A position arriving is linked from that entry with no test; a
// position leaving moves the head on and, when it was the last, turns the
// tail back to the head entry, with a select rather than a branch: whether
// a bucket empties is data, not pattern.
//
// A link holds the next member's ring slot, not its position: a walk along
// a bucket then loads each link from the last one alone, where a position
// took a mask first, a cycle of every step of a walk that waits on its
// chain of loads (kppkn.gtb's walks over the long keys). Every position the
// index holds lies less than a ring's length below the newest one inserted
// (top()), so a slot names one of them. The newest member links to itself:
// a search is for a position the index holds, and its walks end there.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "encode/positions.h"
#include "format/format.h"

namespace kerv {

// Positions enter and leave an index this many at a time.
inline constexpr std::uint32_t BATCH = 32;

// Keys are cut out with the first byte in memory as the lowest.
static_assert(std::endian::native == std::endian::little);

template <std::uint32_t KEY_LEN, unsigned HASH_BITS>
class position_index {
  public:
    static_assert(KEY_LEN >= 1 && KEY_LEN <= 8);
    static constexpr std::uint32_t BUCKETS = 1u << HASH_BITS;
    static_assert(BUCKETS <= 0x10000, "bucket numbers are kept in 16 bits");
    // A position's link slot is its position modulo RING_SIZE. An index never
    // spans more than the window, a batch on either side and a lookahead, so
    // a slot is free again before the position RING_SIZE later needs it.
    static constexpr std::uint32_t RING_SIZE = 2 * WINDOW_SIZE;
    static constexpr std::uint32_t RING_MASK = RING_SIZE - 1;
    static_assert(MAX_BACK + 2 * BATCH + MAX_MATCH < RING_SIZE);

    using key_type = std::conditional_t<(KEY_LEN <= 4), std::uint32_t, std::uint64_t>;

    // The first KEY_LEN bytes at p, as one number.
    static key_type key_of(const std::uint8_t* p) {
        key_type v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (KEY_LEN == sizeof v) {
            return v;
        } else {
            return v & ((key_type{1} << (8 * KEY_LEN)) - 1);
        }
    }

    static std::uint32_t bucket_of(key_type key) { return bucket_by_hash<HASH_BITS>(key); }

    // Holds nothing until cleared: no page of it is touched before it is
    // needed.
    position_index() = default;

    // An empty bucket's head is never read (a search reads the bucket of a
    // position the index holds); written beside its tail, the two entries
    // take one store, and the index is cleared behind every periodic
    // stretch (a loop of tails alone: a run of zeros 0.93 as fast).
    void clear() {
        for (std::uint32_t b = 0; b < BUCKETS; ++b) {
            links_[head_at(b)] = NO_POSITION;
            links_[tail_at(b)] = head_at(b);
        }
    }

    // Positions arrive in order, and a walk works out its members' positions
    // from the newest: held_to says which, once a stretch is in.
    void insert(const std::uint8_t* data, std::uint32_t pos) {
        const std::uint32_t bucket = bucket_of(key_of(data + pos));
        const std::uint32_t slot = pos & RING_MASK;
        links_[slot] = slot;
        bucket_at_[slot] = static_cast<std::uint16_t>(bucket);
        links_[links_[tail_at(bucket)]] = slot;
        links_[tail_at(bucket)] = slot;
    }

    // The positions below `end` have been inserted.
    void held_to(std::uint32_t end) { top_ = end - 1; }

    // Positions leave oldest first, so pos heads its bucket.
    void drop(std::uint32_t pos) {
        const std::uint32_t slot = pos & RING_MASK;
        const std::uint32_t bucket = bucket_at_[slot];
        const std::uint32_t next = links_[slot];
        links_[head_at(bucket)] = next;
        // Where it was the last, the tail turns back to the head entry; else
        // the same store goes to a spare entry. A select of the value to
        // store, with the tail's own value as the other choice, g++ turned
        // into a store under a branch, mispredicted wherever buckets empty.
        links_[next == slot ? tail_at(bucket) : SPARE_AT] = head_at(bucket);
    }

    // Drops the positions from `dropped` up to, not including, `drop_to`
    // and inserts those from `inserted` up to `insert_to`, one of each in
    // every step while both last: a loop of drops alone ran 10% slower on
    // text than drops taken in turns with other work.
    void move_on(const std::uint8_t* data, std::uint32_t dropped, std::uint32_t drop_to,
                 std::uint32_t inserted, std::uint32_t insert_to) {
        while (dropped < drop_to && inserted < insert_to) {
            drop(dropped++);
            insert(data, inserted++);
        }
        for (; dropped < drop_to; ++dropped) {
            drop(dropped);
        }
        for (; inserted < insert_to; ++inserted) {
            insert(data, inserted);
        }
        held_to(inserted);
    }

    // How many members of current's bucket lie in [window_start, current),
    // counted up to `most`; current must be in the index.
    std::uint32_t members_before(std::uint32_t current, std::uint32_t window_start,
                                 std::uint32_t most) const {
        std::uint32_t s = first_member(current);
        while (s < window_start) {
            s = after(s);
        }
        std::uint32_t members = 0;
        for (; s < current && members < most; s = after(s)) {
            ++members;
        }
        return members;
    }

    // The member after pos in its bucket, pos itself where it is the newest.
    std::uint32_t after(std::uint32_t pos) const { return position_at(next_slot(pos & RING_MASK)); }

    // A walk's steps: the slot of the member after the one at `slot`, and the
    // position a slot names, from the index's newest (top()).
    std::uint32_t next_slot(std::uint32_t slot) const { return links_[slot]; }
    std::uint32_t top() const { return top_; }
    static std::uint32_t position_at(std::uint32_t slot, std::uint32_t top) {
        return top - ((top - slot) & RING_MASK);
    }
    std::uint32_t position_at(std::uint32_t slot) const { return position_at(slot, top_); }

    // The oldest member of current's bucket, which may lie before the
    // window; current must be in the index.
    std::uint32_t first_member(std::uint32_t current) const {
        return position_at(links_[head_at(bucket_at_[current & RING_MASK])]);
    }

    // The oldest position in [window_start, current) whose first KEY_LEN
    // bytes equal those at space + current, or a position at or above
    // current when there is none. The index must hold every position of
    // that range, and current itself: its bucket is read back rather than
    // hashed again, which takes the multiply off the path from one slot to
    // the next. Other positions in the index are passed over.
    std::uint32_t oldest_source(const std::uint8_t* space, std::uint32_t current,
                                std::uint32_t window_start) const {
        const key_type key = key_of(space + current);
        const std::uint32_t top = top_;
        std::uint32_t slot = links_[head_at(bucket_at_[current & RING_MASK])];
        std::uint32_t s = position_at(slot, top);
        const auto step = [&] {
            slot = links_[slot];
            s = position_at(slot, top);
        };
        while (s < window_start) {
            step();  // Left the window; its batch has not been dropped yet.
        }
        // Whether a bucket holds a position before current, and whether its
        // first one's hash merely collided with the key's, is data, not
        // pattern (on random bytes one bucket in four holds one): a first
        // collision moves on to the next member without a branch, and only
        // a second one, or a real match, is a branch that is mostly not
        // taken. The positions compared stand at current where there is
        // none, so that nothing past the space is read.
        const auto differs = [&](std::uint32_t at) {
            const bool held = at < current;
            return held & (key_of(space + (held ? at : current)) != key);
        };
        const std::uint32_t first = slot;
        const std::uint32_t second = links_[slot];
        slot = differs(s) ? second : first;
        s = position_at(slot, top);
        while (differs(s)) {
            step();
        }
        return s;
    }

  private:
    static constexpr std::uint32_t BUCKETS_AT = RING_SIZE;
    static constexpr std::uint32_t SPARE_AT = BUCKETS_AT + 2 * BUCKETS;
    static constexpr std::uint32_t head_at(std::uint32_t bucket) { return BUCKETS_AT + 2 * bucket; }
    static constexpr std::uint32_t tail_at(std::uint32_t bucket) { return head_at(bucket) + 1; }

    std::array<std::uint32_t, SPARE_AT + 1> links_;
    std::array<std::uint16_t, RING_SIZE> bucket_at_;
    std::uint32_t top_;
};

}  // namespace kerv
