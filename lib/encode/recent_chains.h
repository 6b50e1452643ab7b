// Chains of positions over the same 3-byte buckets as the index of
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
// The chains of newest_first.h serve stretches where slots come out literal:
// they link positions in as the parse passes them and read a bucket's head
// first, so that a literal costs a load and a compare; here positions are
// added a batch ahead, which on text, where most slots are references, costs
// less than linking every position inside every match (the parse over those
// chains ran text 0.65x to 0.85x as fast as over these).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "encode/position_index.h"
#include "format/format.h"

namespace kerv {

template <std::uint32_t KEY_LEN, unsigned HASH_BITS>
class recent_chains {
  public:
    using buckets = position_index<KEY_LEN, HASH_BITS>;
    static constexpr std::uint32_t RING_MASK = buckets::RING_MASK;
    // No position: its distance back from current, `current - 1 - NONE`, is
    // current itself, never below the reach of a search from current, so
    // that it ends every chain.
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;

    // Holds nothing until cleared: no page of it is touched before it is
    // needed.
    recent_chains() = default;

    // NONE's own slot gets a value too, since adding a bucket's first
    // position reads the member before NONE.
    void clear() {
        newest_.fill(NONE);
        before_[NONE & RING_MASK] = NONE;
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

// Which of the two the parse searches, from the members its searches meet:
// the chains while a slot meets few, the oldest-first index while it would
// meet many. While the index is taken, a sample of positions is counted
// (the members in the window of its bucket: what a search over the chains
// would meet), so as to know when to take the chains again.
class search_choice {
  public:
    bool recent() const { return recent_; }

    // Starts over with the chains or with the index. A parse that starts
    // on the index stays there until the first samples are counted: a small
    // input, or one whose first stretch is crowded (the zero prefix stays in
    // the window for its first 4 KB), would otherwise pay for filling both.
    void reset(bool chains_first) {
        recent_ = chains_first;
        slots_ = 0;
        steps_ = 0;
        batch_steps_ = 0;
        sample_every_ = SAMPLE_BATCHES;
        countdown_ = SAMPLE_BATCHES;
    }

    // Slots searched over the chains, and the members they met.
    void count(std::uint32_t slots, std::uint32_t steps) {
        slots_ += slots;
        steps_ += steps;
        batch_steps_ += steps;
    }

    // Whether the slots of one batch that met `steps` members of the chains
    // call for the index at once: a slot along a run of one byte value (the
    // zero prefix, say) can meet thousands. The next review then changes
    // over whatever the counts say.
    static bool bursts(std::uint32_t steps) { return steps > BURST_STEPS; }

    // While the index is taken: whether this batch counts a sample.
    bool samples_batch() {
        if (--countdown_ != 0) {
            return false;
        }
        countdown_ = sample_every_;
        return true;
    }

    // A sample that met `members`, counted up to MOST_STEPS: one along a
    // long run of one byte value would meet thousands.
    static constexpr std::uint32_t MOST_STEPS = 256;
    void sample(std::uint32_t members) { count(1, std::min(members, MOST_STEPS)); }

    // Whether to change over, once enough is counted: to the index while
    // slots meet more than ON_STEPS members of the chains, back once fewer
    // than OFF_STEPS.
    bool changes() {
        const bool burst = recent_ && bursts(batch_steps_);
        batch_steps_ = 0;
        if (slots_ < (recent_ ? REVIEW_SLOTS : REVIEW_SAMPLES) && !burst) {
            return false;
        }
        const bool change =
            burst || (recent_ ? steps_ > ON_STEPS * slots_ : steps_ < OFF_STEPS * slots_);
        // Where samples meet far more than that (a table over a small
        // alphabet: about 100), they are taken less often: they cost such a
        // table several percent.
        const bool crowded = !recent_ && steps_ > CROWDED_STEPS * slots_;
        sample_every_ =
            change || !crowded ? SAMPLE_BATCHES : std::min(2 * sample_every_, MOST_SAMPLE_BATCHES);
        slots_ = 0;
        steps_ = 0;
        if (change) {
            recent_ = !recent_;
            // Just left, the chains are looked at again soon: text leaves
            // them for a stretch of crowded slots (a run of spaces, a
            // table) and came back only some 8 to 26 KB later, which
            // alice29.txt then parsed over the index at 1.4 times the cost.
            sample_every_ = recent_ ? SAMPLE_BATCHES : SAMPLE_BATCHES_AFTER_LEAVING;
            countdown_ = sample_every_;
        }
        return change;
    }

  private:
    // Text meets 4.7 to 6 members a slot over the chains on average, and
    // up to 9 over a stretch of 256 slots; html 9.5 to 14, a table over a
    // small alphabet 117. Samples (capped) count fewer than slots do.
    static constexpr std::uint32_t ON_STEPS = 12;
    static constexpr std::uint32_t OFF_STEPS = 6;
    static constexpr std::uint32_t REVIEW_SLOTS = 256;
    // A batch of text (128 positions) meets about 200, a few of them over
    // 1,000.
    static constexpr std::uint32_t BURST_STEPS = 4096;
    static constexpr std::uint32_t REVIEW_SAMPLES = 16;
    // A sample walks a whole bucket: one batch in this many counts one.
    static constexpr std::uint32_t SAMPLE_BATCHES = 16;
    static constexpr std::uint32_t SAMPLE_BATCHES_AFTER_LEAVING = 2;
    static constexpr std::uint32_t CROWDED_STEPS = 64;
    static constexpr std::uint32_t MOST_SAMPLE_BATCHES = 256;

    bool recent_ = false;
    std::uint32_t slots_ = 0;
    std::uint32_t steps_ = 0;
    std::uint32_t batch_steps_ = 0;  // Since the last review.
    std::uint32_t sample_every_ = SAMPLE_BATCHES;
    std::uint32_t countdown_ = SAMPLE_BATCHES;
};

}  // namespace kerv
