// A second index for data whose 3-byte buckets are crowded (small alphabets,
// tables, long runs of repeats), over keys of LONG bytes. The oldest source
// that shares LONG bytes with the lookahead, when there is one, is where the
// walk for the longest match starts, and every longer source is on its
// chain; when there is none, no match is longer than LONG - 1. A walk then
// passes over the many members of a crowded bucket that match fewer bytes.
// Its upkeep costs at every position more than it saves on ordinary text, so
// the parse keeps it only while walks over the 3-byte buckets are long, and
// while it is kept still walks one slot in SAMPLE that way, to know.
#pragma once

#include <cstdint>

#include "encode/position_index.h"

namespace kerv {

class long_keys {
  public:
    // Against 6 bytes, kppkn.gtb 1.025 and 1.047 as fast (`encoder_ab.sh`,
    // 31 calls, both orders): its slots with no 6-byte match walked the
    // 3-byte buckets for one of 5 bytes, past about 30 members where the
    // longest was 4; 4 bytes made the walk over these keys the long one
    // (0.89), 8 bytes 0.79.
    static constexpr std::uint32_t LONG = 5;
    // Fewer buckets than the 3-byte index: a crowded table has few distinct
    // keys, and the two indexes share the first-level cache.
    using key_index = position_index<LONG, 13>;

    // The index is cleared only once it is switched on: on data that never
    // needs it, its pages are never touched.
    long_keys() { switch_off(); }

    void switch_off() {
        on_ = false;
        steps_ = 0;
        slots_ = 0;
        countdown_ = SAMPLE;
    }

    bool on() const { return on_; }

    // Whether this slot is searched with this index: never while off, and
    // while on all slots but one in SAMPLE, which is searched over the
    // 3-byte buckets alone and counted.
    bool takes_slot() {
        if (!on_) {
            return false;
        }
        if (--countdown_ == 0) {
            countdown_ = SAMPLE;
            return false;
        }
        return true;
    }

    // What a walk over a 3-byte bucket that visited `steps` members counts.
    static constexpr std::uint32_t counted(std::uint32_t steps) {
        return steps < MOST_STEPS ? steps : MOST_STEPS;
    }

    // A slot searched over the 3-byte buckets, and the members it visited.
    void count(std::uint32_t steps) { count(1, counted(steps)); }

    // `slots` such slots, which visited `counted_steps` members as counted().
    void count(std::uint32_t slots, std::uint32_t counted_steps) {
        steps_ += counted_steps;
        slots_ += slots;
    }

    // The 3-byte index moved on as position_index::move_on does, and this
    // one in step with it while on, in the same loop: in loops of their own
    // a table that keeps this one on ran 2 to 3% slower.
    template <class Index>
    void move_on_with(Index& index, const std::uint8_t* data, std::uint32_t dropped,
                      std::uint32_t drop_to, std::uint32_t inserted, std::uint32_t insert_to) {
        if (!on_) {
            index.move_on(data, dropped, drop_to, inserted, insert_to);
            return;
        }
        for (; dropped < drop_to && inserted < insert_to; ++dropped, ++inserted) {
            index.drop(dropped);
            index_.drop(dropped);
            index.insert(data, inserted);
            index_.insert(data, inserted);
        }
        for (; dropped < drop_to; ++dropped) {
            index.drop(dropped);
            index_.drop(dropped);
        }
        for (; inserted < insert_to; ++inserted) {
            index.insert(data, inserted);
            index_.insert(data, inserted);
        }
    }

    // Switches on while walks are long and off once they are short. The
    // 3-byte index holds the positions from `dropped` to `inserted`; on
    // switching on, this one gets them too.
    void review(const std::uint8_t* data, std::uint32_t dropped, std::uint32_t inserted) {
        if (slots_ < (on_ ? REVIEW_SAMPLES : REVIEW_SLOTS)) {
            return;
        }
        const bool long_walks = steps_ > ON_STEPS * slots_;
        const bool short_walks = steps_ < OFF_STEPS * slots_;
        steps_ = 0;
        slots_ = 0;
        if (!on_ && long_walks) {
            on_ = true;
            index_.clear();
            for (std::uint32_t pos = dropped; pos < inserted; ++pos) {
                index_.insert(data, pos);
            }
        } else if (on_ && short_walks) {
            switch_off();
        }
    }

    const key_index& sources() const { return index_; }

  private:
    static constexpr std::uint32_t SAMPLE = 64;
    // Slots counted between reviews while off, and samples while on.
    static constexpr std::uint32_t REVIEW_SLOTS = 256;
    static constexpr std::uint32_t REVIEW_SAMPLES = 16;
    // Members visited per slot: text meets about 5, a table over a small
    // alphabet about 48.
    static constexpr std::uint32_t ON_STEPS = 16;
    static constexpr std::uint32_t OFF_STEPS = 8;
    // A walk along a long run of one byte (the zero prefix) can meet
    // thousands of members, and the slots after it only a few.
    static constexpr std::uint32_t MOST_STEPS = 64;

    key_index index_;
    bool on_;
    std::uint32_t steps_;
    std::uint32_t slots_;
    std::uint32_t countdown_;
};

}  // namespace kerv
