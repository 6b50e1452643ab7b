// Which search path the parse takes, decided in one place. docs/ENCODER.md
// maps the paths: what each searches, when it is entered and left.
//
// The parse stands on one of three structures at a time, and each rule here
// says when to change over from what the searches met:
//   - the text chains while their searches stay short, and with byte runs
//     kept apart once they would not (text_chains_rule);
//   - else the oldest-first index, and with it the index of long keys while
//     its walks are long (long_keys_rule);
//   - the sparse chains instead of the index while slots keep coming out
//     literal (sparse_rule).
// Periodic stepping (periodic.h) is not a rule of these: it is decided slot
// by slot, from the slot's own match, on whichever structure is taken.
#pragma once

#include <algorithm>
#include <cstdint>

#include "encode/periodic.h"
#include "format/format.h"

namespace kerv {

// Whether the parse searches the text chains (text_chains.h) or the
// oldest-first index (position_index.h), from the members its searches
// meet: the chains while a slot meets few, the index while it would meet
// many. While the index is taken, a sample of positions is counted
// (the members in the window of its bucket: what a search over the chains
// would meet), so as to know when to take the chains again.
class text_chains_rule {
  public:
    bool on() const { return on_; }
    // Whether the chains keep byte runs apart (text_chains::clear): the
    // mode for data with many runs of one byte value. Text with few runs
    // keeps them in the buckets, which costs it nothing at every position.
    bool runs_apart() const { return runs_apart_; }
    // Whether the chains are to be filled again with their runs apart, as
    // the last review decided.
    bool regroups() {
        const bool again = regroup_;
        regroup_ = false;
        return again;
    }

    // Starts over with the chains or with the index. A parse that starts
    // on the index stays there until the first samples are counted: a small
    // input, or one whose first stretch is crowded (the zero prefix stays in
    // the window for its first 4 KB), would otherwise pay for filling both.
    void reset(bool chains_first) {
        on_ = chains_first;
        runs_apart_ = false;
        runs_tried_ = false;
        regroup_ = false;
        fresh_ = false;
        trip_failed_ = false;
        positions_ = 0;
        run_positions_ = 0;
        slots_ = 0;
        steps_ = 0;
        batch_steps_ = 0;
        sample_every_ = SAMPLE_BATCHES;
        countdown_ = SAMPLE_BATCHES;
        index_slots_ = 0;
        index_steps_ = 0;
        index_cost_ = 0;
        left_cost_ = 0;
    }

    // Slots searched over the index, and the members their walks met, in
    // full: what the chains are held against. Capped at MOST_STEPS a slot,
    // the few walks along the runs of an executable's symbol table, which
    // meet thousands, counted as cheap, and the chains left for the index
    // again.
    void count_index(std::uint32_t slots, std::uint32_t steps) {
        index_slots_ += slots;
        index_steps_ += steps;
    }

    // Positions added to the chains with their runs apart, and how many of
    // them lay inside runs.
    void count_runs(std::uint32_t positions, std::uint32_t in_runs) {
        positions_ += positions;
        run_positions_ += in_runs;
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
    // slots meet more than RUNS_APART_ON_STEPS members of the chains with
    // their runs apart (ON_STEPS once they gave them back), back once fewer
    // than OFF_STEPS.
    bool changes() {
        const bool burst = on_ && bursts(batch_steps_);
        batch_steps_ = 0;
        // The index's own walks take the chains back, whatever the samples
        // say, where they meet several times what the chains' did when
        // left: on an executable's symbol table the chains, with the runs
        // apart, met 56 earlier runs a slot, the index some 1,100
        // positions of those runs, for 2 KB until the samples were counted.
        const bool dearer = !on_ && left_cost_ != 0 && index_slots_ >= REVIEW_INDEX_SLOTS &&
                            index_steps_ > std::uint64_t{DEARER} * left_cost_ * index_slots_;
        if (slots_ < (on_ ? REVIEW_SLOTS : REVIEW_SAMPLES) && !burst && !dearer) {
            return false;
        }
        if (!on_) {
            // Counted only while the long keys are off: with them the
            // walks are short, and no match for the chains.
            index_cost_ = index_slots_ != 0 ? index_steps_ / index_slots_ : 0;
            index_steps_ = 0;
            index_slots_ = 0;
        }
        // Walks too long for chains that hold the runs are first taken for
        // runs (a run of spaces, of zeros). The runs go back to their
        // buckets only where almost no position lies in one (a package
        // list, 0.96 as fast with them apart), and then walks that grow
        // long again leave for the index: taken apart again and again,
        // header files and JSON ran 3 to 6% slower, filling the chains
        // every few KB. A burst takes them apart again all the same: after
        // an executable's strings, which gave the runs back, its tables of
        // zeros burst the chains, and the index then met every zero.
        const bool few_runs = run_positions_ * FEW_RUNS < positions_;
        positions_ = 0;
        run_positions_ = 0;
        if (on_ && (runs_apart_ ? few_runs && !burst
                                : burst || (!runs_tried_ && steps_ > ON_STEPS * slots_))) {
            runs_apart_ = !runs_apart_;
            runs_tried_ = true;
            regroup_ = true;
            slots_ = 0;
            steps_ = 0;
            return false;
        }
        // Samples of JSON counted a half to a third of what its walks over
        // the chains then met, and the parse went back and forth every few
        // KB: once the chains taken from the index were left at their first
        // review, samples must meet half what the index's walks do.
        const std::uint32_t take_below =
            std::max(OFF_STEPS, trip_failed_ ? index_cost_ / 2 : index_cost_);
        const std::uint32_t leave_halves =
            runs_apart_
                ? std::max(2 * RUNS_APART_ON_STEPS, LEAVE_RUNS_APART_OVER_INDEX * index_cost_)
                : std::max(2 * ON_STEPS, LEAVE_OVER_INDEX * index_cost_);
        const bool change =
            burst || dearer ||
            (on_ ? 2 * steps_ > leave_halves * slots_ : steps_ < take_below * slots_);
        if (on_ && fresh_) {
            trip_failed_ = change && !burst;
            fresh_ = false;
        }
        // Where samples meet far more than that (a table over a small
        // alphabet: about 100), they are taken less often: they cost such a
        // table several percent.
        const bool crowded = !on_ && steps_ > CROWDED_STEPS * slots_;
        if (on_ && change) {
            left_cost_ = std::max(steps_ / std::max(slots_, 1u), 1u);
        }
        sample_every_ =
            change || !crowded ? SAMPLE_BATCHES : std::min(2 * sample_every_, MOST_SAMPLE_BATCHES);
        slots_ = 0;
        steps_ = 0;
        if (change) {
            on_ = !on_;
            // Taken again from the index, whose samples counted a slot in a
            // run as one member: with the runs apart.
            runs_apart_ = on_;
            runs_tried_ = false;
            fresh_ = on_;
            // Just left, the chains are looked at again soon: text leaves
            // them for a stretch of crowded slots (a run of spaces, a
            // table) and came back only some 8 to 26 KB later, which
            // alice29.txt then parsed over the index at 1.4 times the cost.
            sample_every_ = on_ ? SAMPLE_BATCHES : SAMPLE_BATCHES_AFTER_LEAVING;
            countdown_ = sample_every_;
        }
        return change;
    }

  private:
    // Text meets 4.7 to 6 members a slot over the chains on average, and
    // up to 9 over a stretch of 256 slots; html 9.5 to 14, a table over a
    // small alphabet 117. Samples (capped) count fewer than slots do.
    static constexpr std::uint32_t ON_STEPS = 12;
    // With the runs apart, more: a slot inside a run meets a few runs, and
    // a slot of indented source or of a manual page meets 12 to 14 members
    // there where the index, which meets every position of every run of
    // spaces, is slower still (stdlib.py 1.05, bash-man.txt 1.06 as fast
    // kept on the chains). JSON, a listing and an executable's tables meet
    // 18 to 26 there, and the index is taken as before.
    static constexpr std::uint32_t RUNS_APART_ON_STEPS = 16;
    static constexpr std::uint32_t OFF_STEPS = 6;
    static constexpr std::uint32_t REVIEW_SLOTS = 256;
    // A batch of text (128 positions) meets about 200, a few of them over
    // 1,000.
    static constexpr std::uint32_t BURST_STEPS = 4096;
    static constexpr std::uint32_t REVIEW_SAMPLES = 16;
    // Once this many slots over the index have met DEARER times what a
    // slot over the chains met when they were left, the chains are taken
    // back. On JSON the index's first walks meet a fifth more a slot than
    // its chains did when left, and there the index is the faster.
    static constexpr std::uint32_t REVIEW_INDEX_SLOTS = 64;
    static constexpr std::uint32_t DEARER = 4;
    // A sample walks a whole bucket: one batch in this many counts one.
    static constexpr std::uint32_t SAMPLE_BATCHES = 16;
    static constexpr std::uint32_t SAMPLE_BATCHES_AFTER_LEAVING = 2;
    static constexpr std::uint32_t CROWDED_STEPS = 64;
    static constexpr std::uint32_t MOST_SAMPLE_BATCHES = 256;

    // The chains are left once slots meet more than this many halves of
    // what a slot met over the index. With the runs apart, less: a slot
    // inside a run meets a few runs, and no longer shows that the other
    // slots of JSON meet 20 to 30 members each, where over the index they
    // met 17: schemas.json stayed on the chains for 130 KB more than when
    // its run slots walked every earlier run, and ran 0.97 as fast as then;
    // with the lower bound 1.02 (1.03 against the same bound as without the
    // runs apart), and no other file of either corpus changed modes.
    static constexpr std::uint32_t LEAVE_OVER_INDEX = 4;
    static constexpr std::uint32_t LEAVE_RUNS_APART_OVER_INDEX = 3;
    // With the runs apart, fewer than one position in this many inside a
    // run gives them back. Text has one in 60 to 700, a package list one in
    // 900, source code indented with spaces and executables one in 8 to 10.
    static constexpr std::uint32_t FEW_RUNS = 256;

    bool on_ = false;
    bool runs_apart_ = false;
    bool runs_tried_ = false;  // Taken apart and back since the chains were taken.
    bool regroup_ = false;
    bool fresh_ = false;        // Taken from the index, and not yet reviewed.
    bool trip_failed_ = false;  // Left again at that first review.
    std::uint32_t positions_ = 0;
    std::uint32_t run_positions_ = 0;
    std::uint32_t index_slots_ = 0;
    std::uint32_t index_steps_ = 0;
    // Members a slot met over the index, when it was last taken.
    std::uint32_t index_cost_ = 0;
    // Members a slot met over the chains when they were last left, or 0.
    std::uint32_t left_cost_ = 0;
    std::uint32_t slots_ = 0;
    std::uint32_t steps_ = 0;
    std::uint32_t batch_steps_ = 0;  // Since the last review.
    std::uint32_t sample_every_ = SAMPLE_BATCHES;
    std::uint32_t countdown_ = SAMPLE_BATCHES;
};

// Whether the index of long keys (long_keys.h) is kept beside the 3-byte
// index: only while walks over the 3-byte buckets are long, since its upkeep
// costs at every position more than it saves on ordinary text. While it is
// kept, one slot in SAMPLE still walks the 3-byte buckets alone, to know.
class long_keys_rule {
  public:
    long_keys_rule() { switch_off(); }

    void switch_off() {
        on_ = false;
        steps_ = 0;
        slots_ = 0;
        countdown_ = SAMPLE;
    }

    bool on() const { return on_; }

    // Whether this slot is searched with the long keys: never while off,
    // and while on all slots but one in SAMPLE, which is searched over the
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

    // Switches on while walks are long and off once they are short; true
    // when it has just switched on, and the long keys are to be filled.
    bool review() {
        if (slots_ < (on_ ? REVIEW_SAMPLES : REVIEW_SLOTS)) {
            return false;
        }
        const bool long_walks = steps_ > ON_STEPS * slots_;
        const bool short_walks = steps_ < OFF_STEPS * slots_;
        steps_ = 0;
        slots_ = 0;
        if (!on_ && long_walks) {
            on_ = true;
            return true;
        }
        if (on_ && short_walks) {
            switch_off();
        }
        return false;
    }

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

    bool on_;
    std::uint32_t steps_;
    std::uint32_t slots_;
    std::uint32_t countdown_;
};

// Whether the parse searches the sparse chains (sparse_chains.h) instead of
// the oldest-first index: while slots keep coming out literal. Keeping the
// oldest-first index up costs about 25 instructions a position and the
// chains two stores, but a walk over a chain visits every member inside the
// window, so where slots do find sources, and above all inside runs and
// crowded tables, the oldest-first index wins. Going back to it means
// filling it again from the window (about 70,000 cycles), so the rule asks
// for much more to enter than to stay.
class sparse_rule {
  public:
    // Bytes parsed with the chains between two reviews.
    static constexpr std::uint32_t REVIEW_BYTES = 1024;
    // A walk that visits more members than this leaves the chains at once,
    // before its slot is decided: a run of one byte value puts every
    // position of the window on one chain.
    static constexpr std::uint32_t MOST_WALKED = 256;

    bool on() const { return on_; }
    void leave() {
        on_ = false;
        slots_ = 0;
        extra_ = 0;
    }

    // `slots` slots searched with the oldest-first index, over `bytes`
    // bytes: every byte past one a slot is a reference's.
    void count_dense(std::uint32_t slots, std::uint32_t bytes) {
        slots_ += slots;
        extra_ += bytes - slots;
        if (slots_ >= DENSE_REVIEW_SLOTS) {
            on_ = extra_ * ENTER_RATIO < slots_;
            slots_ = 0;
            extra_ = 0;
        }
    }

    // Whether the chains are kept after `slots` slots of which `references`
    // were references, whose walks visited `walked` members past the first.
    void review_sparse(std::uint32_t slots, std::uint32_t references, std::uint32_t walked) {
        if (references * LEAVE_RATIO > slots || walked > slots) {
            leave();
        }
    }

  private:
    static constexpr std::uint32_t DENSE_REVIEW_SLOTS = 512;
    // Entered while references cover fewer than one byte in ENTER_RATIO
    // slots besides their first; left once more than one slot in
    // LEAVE_RATIO is a reference.
    static constexpr std::uint32_t ENTER_RATIO = 8;
    static constexpr std::uint32_t LEAVE_RATIO = 4;

    bool on_ = false;
    std::uint32_t slots_ = 0;
    std::uint32_t extra_ = 0;
};

// The three rules together, and where a parse starts: what the parse asks
// before each batch and each stretch of slots.
class search_mode {
  public:
    // The paths, by the structure each searches.
    enum class path { index, long_keys, text_chains, sparse_chains };

    path taken() const {
        if (sparse.on()) {
            return path::sparse_chains;
        }
        if (text.on()) {
            return path::text_chains;
        }
        return keys.on() ? path::long_keys : path::index;
    }
    bool on_text_chains() const { return text.on() && !sparse.on(); }

    // Whether a parse from `from` takes the text chains at once. Text
    // searched over the index until the samples took it to the chains (some
    // 12 KB in, or half of a helper's 16 KiB piece) cost a tenth of its time
    // there. A parse from the data's start does, and one elsewhere where the
    // last parse with the same tables ended on the chains (a helper's
    // earlier piece of the same data): a crowded table would pay for a
    // burst of walks over the chains in every piece. Neither does where the
    // data starts with a short pattern, whose slots would meet every earlier
    // position of their phase until the prefix leaves the window and the
    // pattern can be stepped through: a walk over the index stops at its
    // first member there. (Slots that start with zeros do not meet the zero
    // prefix there: the chains' floor stands for it.)
    static bool starts_on_text_chains(const std::uint8_t* data, std::uint32_t end,
                                      std::uint32_t from, bool ended_on_chains) {
        if (from != PREFIX_LEN && !ended_on_chains) {
            return false;
        }
        return end - from < MAX_MATCH || smallest_period(data + from) == MAX_MATCH;
    }

    // Starts a parse on the text chains or on the index; the sparse chains
    // and the long keys are taken only once the counts call for them.
    void start(bool text_chains_first) {
        text.reset(text_chains_first);
        keys.switch_off();
        sparse = {};
    }

    text_chains_rule text;
    long_keys_rule keys;
    sparse_rule sparse;
};

}  // namespace kerv
