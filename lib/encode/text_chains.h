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
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/position_index.h"
#include "encode/positions.h"
#include "format/format.h"

namespace kerv {

template <std::uint32_t KEY_LEN, unsigned HASH_BITS>
class text_chains {
  public:
    static_assert(KEY_LEN == 3, "a byte run is three bytes of one value");
    using buckets = position_index<KEY_LEN, HASH_BITS>;
    static constexpr std::uint32_t RING_SIZE = buckets::RING_SIZE;
    static constexpr std::uint32_t RING_MASK = buckets::RING_MASK;
    // Holds nothing until cleared: no page of it is touched before it is
    // needed.
    text_chains() = default;

    // NO_POSITION's own slot gets a value too, since adding a bucket's
    // first position reads the member before it; and NO_POSITION ends every
    // chain (positions.h).
    // Emptied, to be filled with byte runs kept apart or not. Kept apart,
    // a position inside a run is not a member of its bucket: its run stands
    // for it (run_start, and the links of its last position).
    void clear(bool runs_apart) {
        runs_apart_ = runs_apart;
        newest_.fill(NO_POSITION);
        // The runs' heads only where runs are kept apart: text that never
        // keeps them apart does not touch their pages.
        if (runs_apart) {
            newest_run_.fill(NO_POSITION);
            oldest_run_.fill(NO_POSITION);
        }
        links_[NO_POSITION & RING_MASK].before = NO_POSITION;
        filled_from_ = NO_POSITION;
    }

    // Ranges of positions to add start at a multiple of this: the floor is
    // one, and the parse makes the ranges' ends one but at the end.
    static constexpr std::uint32_t INSERT_STEP = 4;

    // Positions below the floor are never added. The parse sets it where
    // every one of them starts MAX_MATCH zero bytes (the zero prefix before
    // the data): a search then stands for all of them with the oldest one
    // in its window, and a slot that starts with zeros does not meet the
    // whole prefix one member at a time. A multiple of INSERT_STEP.
    void set_floor(std::uint32_t floor) { floor_ = floor; }
    std::uint32_t floor() const { return floor_; }

    // Whether a key (its first three bytes) is one byte value three times:
    // a position inside a byte run.
    // From the position's first four bytes (the fourth is not looked at).
    static bool in_run(std::uint32_t word) { return ((word ^ (word >> 8)) & 0xFFFF) == 0; }

    // Positions are added in order, each once, from the first one after a
    // clear() on. A position inside a byte run (in_run) is kept out of the
    // buckets: its run stands for it, found from the run's own chain.
    // Blocks with no such position are told at once and added without the
    // test: at every position it cost text 5%.
    void insert_range(const std::uint8_t* data, std::uint32_t from, std::uint32_t to) {
        from = std::max(from, floor_);
        if (from >= to) {
            return;
        }
        filled_from_ = std::min(filled_from_, from);
        if (!runs_apart_) {
            _Pragma("GCC unroll INSERT_STEP") for (std::uint32_t pos = from; pos < to; ++pos) {
                link_in(pos, bucket_of(data + pos));
            }
            return;
        }
        for (std::uint32_t pos = from; pos < to;) {
            const std::uint32_t block_end = std::min(pos + RUN_BLOCK, to);
            std::uint32_t runs = runs_in_block(data + pos);
            if (block_end - pos < RUN_BLOCK) {
                runs &= (1u << (block_end - pos)) - 1;
            }
            if (runs == 0) [[likely]] {
                if (block_end - pos == RUN_BLOCK) [[likely]] {
                    _Pragma("GCC unroll RUN_BLOCK") for (std::uint32_t i = 0; i < RUN_BLOCK; ++i) {
                        link_in(pos + i, bucket_of(data + pos + i));
                    }
                    pos = block_end;
                    continue;
                }
                _Pragma("GCC unroll INSERT_STEP") for (; pos < block_end; ++pos) {
                    link_in(pos, bucket_of(data + pos));
                }
                continue;
            }
            if (block_end - pos == RUN_BLOCK) [[likely]] {
                _Pragma("GCC unroll RUN_BLOCK") for (std::uint32_t i = 0; i < RUN_BLOCK; ++i) {
                    link_or_park(data, pos, i, runs);
                }
            } else {
                for (std::uint32_t i = 0; pos + i < block_end; ++i) {
                    link_or_park(data, pos, i, runs);
                }
            }
            add_runs(data, pos, runs);
            pos = block_end;
        }
    }

    // The newest member of pos's bucket before pos; pos must have been
    // added, outside a byte run, and the member is only meaningful while it
    // lies within a window of pos (else a slot it names may have been
    // reused).
    std::uint32_t before(std::uint32_t pos) const { return links_[pos & RING_MASK].before; }
    // The member before that one, kept in pos's own slot so that a search
    // reads two members a step; meaningful while before(pos) lies within a
    // window of pos: that member's slot was then not yet reused when pos
    // was added.
    std::uint32_t two_before(std::uint32_t pos) const { return links_[pos & RING_MASK].two_before; }

    // Positions added inside runs since the last call.
    std::uint32_t take_run_positions() {
        const std::uint32_t n = run_positions_;
        run_positions_ = 0;
        return n;
    }

    // Byte runs. A run is the stretch of positions whose three bytes are
    // one value b; it lies in a stretch of b that goes on for two bytes
    // more, and ends at its last position, whose fourth byte is not b. For
    // a position `pos` inside one (added), the first position of its run
    // that was added: the run may have begun before the chains were filled
    // or below the floor.
    std::uint32_t run_start(std::uint32_t pos) const {
        return links_[pos & RING_MASK].before - RUN_TAG;
    }
    // Whether `link`, before() of a position that was added, says that the
    // position is inside a byte run. Such a link lies above every position,
    // so that a walk from it ends at once, as from NO_POSITION, which is no
    // run's.
    static bool marks_run(std::uint32_t link) { return link - RUN_TAG < RUN_TAG; }
    // The last position of the newest run of the same byte value that ended
    // before pos's own run began, or NO_POSITION; for the last position of
    // a run, the one before that run. Meaningful while it lies within a
    // window of pos, as before() is.
    std::uint32_t older_run(std::uint32_t pos) const { return links_[pos & RING_MASK].two_before; }

    // Runs are also linked forward by their last positions, so that a search
    // meets the runs that can hold its answer, not every run of its value
    // (the runs followed by a given byte need no links of their own: the
    // position two before a stretch's end is in the bucket of its last two
    // copies and that byte). For the last position of a run in the window,
    // the next run of the same value to end, or NO_POSITION while none has.
    std::uint32_t newer_run(std::uint32_t run_last) const {
        return ahead(run_last, newer_run_[run_last & RING_MASK]);
    }
    // For the last position of a run in the window, the next run of the
    // same value to end with a longer stretch (lengths of MAX_MATCH and more
    // counted as MAX_MATCH), or NO_POSITION while none has: the runs between
    // are no longer, so a walk for the oldest run of some length passes
    // them by. Lengths count from run_start(): for the run that the window
    // cuts, more than the window holds.
    std::uint32_t longer_run(std::uint32_t run_last) const {
        const std::uint16_t up = up_[run_last & RING_MASK];
        return (up & ON_STACK) != 0 ? NO_POSITION : run_last + up;
    }
    // How far past a slot the parse adds positions at most.
    static constexpr std::uint32_t MOST_AHEAD = 1024;

    // The last position of the oldest run of `value` that ended in the
    // window from window_start, for the slot at `current` inside a run of
    // that value, or NO_POSITION where none did. Slots ask for ever later
    // windows, so it moves on from where the last one left it, along
    // newer_run(): each run is passed once. Where it lies so far back that
    // its link may have been reused (no slot asked for a long while), the
    // slot's own chain of older runs finds it again.
    std::uint32_t oldest_run(std::uint8_t value, std::uint32_t current,
                             std::uint32_t window_start) {
        std::uint32_t run_last = oldest_run_[value];
        if (run_last >= current || current - run_last >= RING_SIZE - MOST_AHEAD) {
            std::uint32_t oldest = NO_POSITION;
            for (std::uint32_t r = older_run(current); r < current && r >= window_start;
                 r = older_run(r)) {
                oldest = r;
            }
            if (oldest != NO_POSITION) {
                oldest_run_[value] = oldest;
            }
            return oldest;
        }
        while (run_last < window_start) {
            const std::uint32_t next = newer_run(run_last);
            if (next == NO_POSITION) {
                break;
            }
            run_last = next;
        }
        oldest_run_[value] = run_last;
        return run_last < window_start || run_last >= current ? NO_POSITION : run_last;
    }

  private:
    // Added to a run's start where it stands in before(): above every
    // position, below NO_POSITION.
    static constexpr std::uint32_t RUN_TAG = 0x40000000;
    static_assert(PREFIX_LEN + SIZE_LIMIT < RUN_TAG && NO_POSITION - RUN_TAG >= RUN_TAG);

    // insert_range takes this many positions a turn, and looks at them
    // together for byte runs: the loop's own count and test were a sixth of
    // a position's instructions. (The pragma as an operator: as a directive
    // inside the class it threw clang-format's layout of the functions after
    // it.)
#if defined(__SSE2__)
    static constexpr std::uint32_t RUN_BLOCK = 16;
#else
    static constexpr std::uint32_t RUN_BLOCK = INSERT_STEP;
#endif
#if defined(__SSE2__)
    // Bit i set where position p + i is inside a byte run (p[i] == p[i + 1]
    // == p[i + 2]), for the RUN_BLOCK positions from p; reads 18 bytes.
    static std::uint32_t runs_in_block(const std::uint8_t* p) {
        static_assert(RUN_BLOCK == 16);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, y), _mm_cmpeq_epi8(y, z))));
    }
#else
    static std::uint32_t runs_in_block(const std::uint8_t* p) {
        std::uint32_t runs = 0;
        for (std::uint32_t i = 0; i < RUN_BLOCK; ++i) {
            runs |= static_cast<std::uint32_t>(p[i] == p[i + 1] && p[i + 1] == p[i + 2]) << i;
        }
        return runs;
    }
#endif

    static std::uint32_t bucket_of(const std::uint8_t* p) {
        return buckets::bucket_of(buckets::key_of(p));
    }
    // The bucket past the hashed ones.
    static constexpr std::uint32_t NO_BUCKET = 1u << HASH_BITS;

    void link_in(std::uint32_t pos, std::uint32_t bucket) {
        const std::uint32_t newest = newest_[bucket];
        links_[pos & RING_MASK].before = newest;
        links_[pos & RING_MASK].two_before = links_[newest & RING_MASK].before;
        newest_[bucket] = pos;
    }

    // A run position's slots hold its run's start and the run before it in
    // place of the links it does not have. Whether the position before it
    // is of the same run says where the run starts; the fourth byte, whether
    // it ends here.
    // Position pos + i linked in, or where bit i of `runs` says it is
    // inside a byte run, into a bucket that no search reads (a select, not a
    // branch: where the runs are is data); add_runs then adds it as a run.
    void link_or_park(const std::uint8_t* data, std::uint32_t pos, std::uint32_t i,
                      std::uint32_t runs) {
        const std::uint32_t parked = 0u - ((runs >> i) & 1u);
        link_in(pos + i, (bucket_of(data + pos + i) & ~parked) | (NO_BUCKET & parked));
    }
    // Out of line: with the runs' links inlined here, g++ no longer
    // inlined insert_range into the parse, and text, which never takes this
    // path, ran 2 to 4% slower.
    [[gnu::noinline]] void add_runs(const std::uint8_t* data, std::uint32_t pos,
                                    std::uint32_t runs) {
        run_positions_ += static_cast<std::uint32_t>(std::popcount(runs));
        for (; runs != 0; runs &= runs - 1) {
            add_in_run(data, pos + static_cast<std::uint32_t>(std::countr_zero(runs)));
        }
    }

    void add_in_run(const std::uint8_t* data, std::uint32_t pos) {
        const std::uint32_t value = data[pos];
        const bool goes_on = pos > filled_from_ && data[pos - 1] == value;
        links_[pos & RING_MASK].before =
            goes_on ? links_[(pos - 1) & RING_MASK].before : pos + RUN_TAG;
        links_[pos & RING_MASK].two_before = newest_run_[value];
        if (data[pos + 3] != value) {
            end_run(value, pos);
        }
    }

    // A run that ends more than this before another can be in no window
    // of a slot that that one can be searched from.
    static constexpr std::uint32_t KEPT = MAX_BACK + MOST_AHEAD;
    // The forward links are distances in 16 bits (the tables stay within
    // the heap that kerv.h promises), each less than the ring. A run still
    // without a longer one holds, in its place, ON_STACK and the distance
    // back to the run below it on the stack (0: none).
    static constexpr std::uint16_t NOT_YET = 0xFFFF;
    static constexpr std::uint16_t ON_STACK = 0x8000;
    static_assert(RING_SIZE <= ON_STACK && MAX_BACK + MOST_AHEAD < RING_SIZE - RUN_BLOCK);
    static std::uint32_t ahead(std::uint32_t run_last, std::uint16_t gap) {
        return gap == NOT_YET ? NO_POSITION : run_last + gap;
    }

    void end_run(std::uint32_t value, std::uint32_t pos) {
        const std::uint32_t before = newest_run_[value];
        newer_run_[pos & RING_MASK] = NOT_YET;
        // A link from a run the ring has passed would land on a newer run's
        // slot; nothing older than it can be in a window again.
        if (before != NO_POSITION && pos - before < RING_SIZE) {
            newer_run_[before & RING_MASK] = static_cast<std::uint16_t>(pos - before);
        } else {
            oldest_run_[value] = pos;
        }
        // The runs still without a longer one form a stack, longest at the
        // bottom, its top the newest run: the new run is the longer one of
        // those it outgrows. Runs that no window can reach again are let go
        // of unread.
        const std::uint32_t length = stretch_length(pos);
        std::uint32_t below = before;
        while (below != NO_POSITION && pos - below <= KEPT && stretch_length(below) < length) {
            const std::uint32_t back = up_[below & RING_MASK] & (ON_STACK - 1);
            up_[below & RING_MASK] = static_cast<std::uint16_t>(pos - below);
            below = back != 0 ? below - back : NO_POSITION;
        }
        up_[pos & RING_MASK] = static_cast<std::uint16_t>(
            ON_STACK | (below != NO_POSITION && pos - below <= KEPT ? pos - below : 0));
        newest_run_[value] = pos;
    }

    // The copies of a run's value from its start to its stretch's end, at
    // most MAX_MATCH.
    std::uint32_t stretch_length(std::uint32_t run_last) const {
        return std::min(run_last + MIN_MATCH - run_start(run_last), MAX_MATCH);
    }

    bool runs_apart_ = false;
    std::uint32_t run_positions_ = 0;  // Added inside runs since last taken.
    std::uint32_t floor_ = 0;
    std::uint32_t filled_from_ = NO_POSITION;  // The first position added since clear().
    std::array<std::uint32_t, NO_BUCKET + 1> newest_;
    std::array<std::uint32_t, 256> newest_run_;  // By byte value.
    // A position's two links side by side: a step of a walk reads both of
    // one position, from one cache line where two arrays took two.
    struct position_links {
        std::uint32_t before;
        std::uint32_t two_before;
    };
    std::array<position_links, RING_SIZE> links_;
    // The runs' own, after the links of every position, which keep their
    // offsets from before the runs had them.
    std::array<std::uint32_t, 256> oldest_run_;  // By byte value: where oldest_run() left off.
    std::array<std::uint16_t, RING_SIZE> newer_run_;
    std::array<std::uint16_t, RING_SIZE> up_;  // longer_run(), or the stack below.
};

}  // namespace kerv
