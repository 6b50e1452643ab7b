// The fast encoder. It makes, slot for slot, the choice of the exhaustive
// search: the longest match of at most min(MAX_MATCH, bytes left) bytes among
// the window's sources, and among equal lengths the oldest source.
//
// Every position sits in a bucket chosen by a hash of its first MIN_MATCH
// bytes, and each bucket lists its members oldest first. For a slot:
//   1. the first member of the slot's bucket inside the window whose first
//      MIN_MATCH bytes really equal the slot's is the oldest source of any
//      reference at all; with none, the slot is a literal;
//   2. that source matches some m bytes; walking on towards newer members,
//      only one that matches more than m bytes replaces it, so the oldest
//      source of the longest match is what remains;
//   3. the walk stops at the first member that matches the whole lookahead,
//      since nothing can be longer and every older source has been seen, or
//      at the first member that is not yet in the window.
//
// On text and markup a walk meets about five members a slot, on binary files
// fewer; on a table over a small alphabet (kppkn.gtb) about 48, a good part
// of them before the walk holds a match of five bytes. There a second index
// over 5-byte keys (long_keys.h), kept only while walks are long, finds the
// oldest source of five bytes or more at once, and every longer source on its
// chain; with no such source the walk over the 3-byte bucket stops at the
// first 4-byte match. On other data its upkeep at every position would cost
// more than it saves.
//
// Where buckets hold few members in the window (text, binary files with few
// matches), newest-first chains over the same buckets (the text chains,
// text_chains.h) cost less: a position is added with one load and two stores
// and never dropped, and a search starts at the current position's own link,
// though it meets every member in the window. The parse takes them while
// their searches stay short, and the oldest-first index while they would
// not, filling either one again from the window when it changes over. Where
// walks over the chains grow long, they first keep byte runs apart: a
// position whose three bytes are one value leaves its bucket, and each run
// of that value is one candidate, worked out from the run's end and the
// lookahead's own run (find_in_runs); on the runs of spaces of indented
// source and of column alignment, and the zeros of executables, a slot then
// meets the few runs that can hold its answer (those followed by the byte
// after its own run, or the oldest ones), not every position of every run.
// A parse from the
// data's start, or one whose tables' last parse ended on the chains, takes
// them at once unless the data starts with a short pattern
// (search_mode::starts_on_text_chains); any other starts with the index. The
// chains leave out the zero prefix but for its last positions, and a search
// whose window starts in it counts the window's first position for all of
// it: their bytes are all zeros.
//
// Positions enter and leave the index in batches, so that the loops that do
// it run a fixed number of times and are predicted; the index therefore holds
// up to a batch of positions on either side of the window, which the search
// passes over by comparing positions.
//
// Inside a long run of one byte value or of a short pattern (periodic.h)
// every slot is an 18-byte match whose oldest source follows from the
// pattern's period, so the parse steps through such a stretch 18 bytes at a
// time and fills the index again behind it, instead of keeping it up at
// every position.
//
// Where slots keep coming out literal (compressed data, pictures), keeping
// the index up costs most of the time: there the parse searches newest-first
// hash chains instead (sparse_chains.h), a load and one or two stores a
// position, and goes back to the index, filled again from the window, once
// slots find sources often or walks grow long (sparse_rule). There up to a
// group of positions is taken in one loop, and their literals written at
// once.
//
// Stretches that repeat one further back than the window are not searched
// at all by the sequential entry point: it copies its own earlier slots
// there (sequential.cpp, repeats.h).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__SSE2__) && !defined(KERV_PORTABLE_MATCH)
#include <emmintrin.h>
#endif

#include "encode/group_writer.h"
#include "encode/long_keys.h"
#include "encode/periodic.h"
#include "encode/position_index.h"
#include "encode/search.h"
#include "encode/search_mode.h"
#include "encode/sparse_chains.h"
#include "encode/text_chains.h"
#include "format/format.h"

namespace kerv {
namespace {

// Enough buckets that positions rarely share one by chance (on data with few
// matches every slot would otherwise pay for a false candidate), few enough
// that the bucket ends stay in the core's second-level cache. 16 bits cost as
// much on text as they saved on incompressible data.
constexpr unsigned INDEX_BITS = 14;
// Over the chains, which drop nothing, the batches are longer than the
// index's: each ends the loop of slots and the loop of inserts at a
// mispredicted branch, a tenth of lcet10.txt's mispredicts with batches of
// 32 positions.
constexpr std::uint32_t CHAINS_BATCH = 128;
using index3 = position_index<MIN_MATCH, INDEX_BITS>;
using chains3 = text_chains<MIN_MATCH, INDEX_BITS>;
// A batch adds positions up to a batch and a match past its slot.
static_assert(MAX_MATCH + CHAINS_BATCH + chains3::INSERT_STEP <= chains3::MOST_AHEAD);
static_assert(MIN_MATCH == 3);

// Words are compared and keys cut out with the first byte in memory as the
// lowest: countr_zero of a difference then counts the equal leading bytes.
static_assert(std::endian::native == std::endian::little);

// How many leading bytes a and b have in common, counted exactly up to
// MAX_MATCH; past it the count may stop anywhere. common_prefix_short counts
// exactly up to SHORT_EXACT only.
#if defined(__SSE2__) && !defined(KERV_PORTABLE_MATCH)
// Sixteen bytes at once, without a branch: on a crowded chain whether a
// member matches seven bytes or more is data, not pattern. Only matches of
// sixteen bytes or more look at the last two.
inline std::uint32_t common_prefix_short(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    // The mask has 16 bits, so its complement is never zero: the builtin
    // spares the test for zero that countr_one makes on a member's path.
    return static_cast<std::uint32_t>(__builtin_ctz(~equal));
}
constexpr std::uint32_t SHORT_EXACT = 16;

inline std::uint32_t common_prefix(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint32_t n = common_prefix_short(a, b);
    if (n == 16) [[unlikely]] {
        std::uint16_t u;
        std::uint16_t v;
        std::memcpy(&u, a + 16, sizeof u);
        std::memcpy(&v, b + 16, sizeof v);
        const std::uint32_t diff = static_cast<std::uint32_t>(u ^ v) | 0x10000u;
        n += static_cast<std::uint32_t>(std::countr_zero(diff)) >> 3;
    }
    static_assert(MAX_MATCH <= 18, "sixteen bytes and two cover a match");
    // Said, so that a cap of MAX_MATCH costs nothing.
    if (n > MAX_MATCH) {
        __builtin_unreachable();
    }
    return n;
}
#else
// Words of seven bytes with a set bit above them let countr_zero stop at 7
// without a test for zero. Most candidates differ within the first word, so
// only that one is compared unconditionally.
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint32_t common_prefix_short(const std::uint8_t* a, const std::uint8_t* b) {
    constexpr std::uint64_t low7 = (std::uint64_t{1} << 56) - 1;
    const std::uint64_t diff = ((load64(a) ^ load64(b)) & low7) | (low7 + 1);
    return static_cast<std::uint32_t>(std::countr_zero(diff)) >> 3;
}
constexpr std::uint32_t SHORT_EXACT = 7;

inline std::uint32_t common_prefix(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint32_t n = common_prefix_short(a, b);
    if (n == 7) [[unlikely]] {
        n += common_prefix_short(a + 7, b + 7);
        if (n == 14) {
            n += common_prefix_short(a + 14, b + 14);
        }
    }
    static_assert(MAX_MATCH <= 21, "three 7-byte words cover a match");
    return n;
}
#endif

// Bytes that a and b have in common, at most cap (cap <= MAX_MATCH).
inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t cap) {
    return std::min(common_prefix(a, b), cap);
}

}  // namespace

namespace {

struct match {
    std::uint32_t length;  // 0 when no source matches MIN_MATCH bytes.
    std::uint32_t source;
};

// Walks on from `best` along a chain of sources, oldest first, while a
// longer match is possible: only a member that matches more replaces it.
// Whether one does is data, not pattern: it is decided without a branch, so
// that mostly only the end of the walk is mispredicted. `longest` is at most
// MOST.
//
// A member's length is capped only once the walk ends: the walk stops at the
// first member that matches `longest` bytes or more, and every member before
// it matched fewer, so the capped and uncapped lengths choose alike, and a
// member costs a compare and a select less. Where MOST is short the bytes
// past the first compare are never looked at.
template <std::uint32_t MOST, class Index>
inline std::uint32_t walk_on(const Index& index, const std::uint8_t* space, std::uint32_t current,
                             std::uint32_t longest, match& best) {
    static_assert(MOST <= MAX_MATCH);
    std::uint32_t steps = 0;
    // The loop carries the slot, each loaded from the last, and works out
    // the position beside it.
    const std::uint32_t top = index.top();
    std::uint32_t slot = index.next_slot(best.source & Index::RING_MASK);
    for (std::uint32_t s = Index::position_at(slot, top);
         (s < current) & (best.length < longest);) {
        ++steps;
        const std::uint32_t len = MOST <= SHORT_EXACT
                                      ? common_prefix_short(space + s, space + current)
                                      : common_prefix(space + s, space + current);
        const bool longer = len > best.length;
        best.length = longer ? len : best.length;
        best.source = longer ? s : best.source;
        slot = index.next_slot(slot);
        s = Index::position_at(slot, top);
    }
    best.length = std::min(best.length, longest);
    return steps;
}

// The exhaustive search's choice at `current`, whose lookahead has
// lookahead_len >= MIN_MATCH bytes, from the 3-byte buckets alone. The index
// must hold every position from window_start to current - 1; other positions
// in it are passed over.
inline match find(const index3& index, long_keys_rule& keys, const std::uint8_t* space,
                  std::uint32_t current, std::uint32_t window_start, std::uint32_t lookahead_len) {
    const std::uint32_t s = index.oldest_source(space, current, window_start);
    if (s >= current) {
        keys.count(0);
        return {0, 0};
    }
    match best{match_length(space + s, space + current, lookahead_len), s};
    keys.count(walk_on<MAX_MATCH>(index, space, current, lookahead_len, best));
    return best;
}

constexpr unsigned BACK_BITS = 12;
static_assert(MAX_BACK < (1u << BACK_BITS));

// The exhaustive search's choice at `current` over the chains: every member
// in the `reach` positions before it. Each member is scored as its length
// above its distance back, so that the highest score is the longest match
// and, among equal ones, the oldest: a max a member, where a compare and two
// selects (g++ made one of them a branch) cost as much again. Members are
// read two a step (text_chains::two_before): a walk over the members one
// after the other waited on each load, and with fewer instructions a member
// it waited all the more (either change alone measured within 2%, both
// together text 1.06x to 1.12x). Adds the members met to `steps`, and gives
// up once that bursts (text_chains_rule::bursts): its answer then counts for
// nothing.
// Only FLOORED looks below the chains' floor (text_chains::set_floor): a
// search whose window starts there must be. Over chains that keep byte runs
// apart, a slot inside a run meets no member here (its link marks the run:
// text_chains::marks_run), and find_in_runs searches it.
// Always inlined: once the parse grew a run's path, g++ made this a call,
// and text ran 5 to 10% slower.
template <bool FLOORED>
[[gnu::always_inline]] inline match find_recent(const chains3& chains, const std::uint8_t* space,
                                                std::uint32_t current, std::uint32_t reach,
                                                std::uint32_t lookahead_len, std::uint32_t& steps) {
    const std::uint32_t last = current - 1;  // `last - s`: a member's distance back, less one.
    // The distance serves twice: a member is in reach while it is below
    // `reach` (NO_POSITION's is current itself, never below it), and it is the
    // low part of the member's score. Worked out once, g++ kept the two.
    const auto score = [&](std::uint32_t s, std::uint32_t back) {
        return match_length(space + s, space + current, lookahead_len) << BACK_BITS | back;
    };
    std::uint32_t best = 0;
    const std::uint32_t window_start = current - reach;
    if (FLOORED && window_start < chains.floor()) {
        // The positions below the floor all match as many bytes, and the
        // oldest of them in the window stands for them.
        best = score(window_start, reach - 1);
    }
    std::uint32_t s = chains.before(current);
    std::uint32_t t = chains.two_before(current);
    std::uint32_t s_back = last - s;
    while (s_back < reach && !text_chains_rule::bursts(steps += 2)) {
        const std::uint32_t next_s = chains.before(t);
        const std::uint32_t next_t = chains.two_before(t);
        best = std::max(best, score(s, s_back));
        const std::uint32_t t_back = last - t;
        if (t_back >= reach) {
            --steps;  // t is not met.
            break;
        }
        best = std::max(best, score(t, t_back));
        s = next_s;
        t = next_t;
        s_back = last - s;
    }
    const std::uint32_t length = best >> BACK_BITS;
    return length >= MIN_MATCH ? match{length, last - (best & ((1u << BACK_BITS) - 1))}
                               : match{0, 0};
}

// find_recent for a slot whose first three bytes are one value b, over
// chains that keep byte runs apart (text_chains::clear): its sources are
// the positions of the runs of b, which are then no members of a bucket.
// Say the lookahead starts with q copies of b, then a byte c (or is all b).
// In an earlier run whose stretch of b ends at r, a position p has r - p
// copies left: fewer than q match r - p bytes, more than q match q, and only
// r - q may match more, if the byte at r is c. So a run has two candidates,
// its oldest position in the window, o, and r - q where r - o >= q; the run
// the slot stands in has more copies of b from each of its earlier
// positions than the slot: they all match q bytes, and its oldest position
// in the window stands for them. Which of these wins follows without
// meeting every run:
//   - any r - q whose byte at r is c matches more than q, more than every
//     other candidate: only the runs of b followed by c need scoring, and
//     they are the members of the bucket of b, b, c;
//   - with none, nothing matches more than q, and the oldest run whose
//     r - o >= q holds the oldest source of q (older than the slot's own
//     run), found from the oldest run in the window on (oldest_run),
//     passing by every run no longer than one already met (longer_run):
//     younger and no longer, it can be neither that run nor, for a slot
//     whose own run has no earlier position in the window, the longest
//     run, which is then the answer.
template <bool FLOORED>
[[gnu::noinline]] match find_in_runs(chains3& chains, const std::uint8_t* space,
                                     std::uint32_t current, std::uint32_t reach,
                                     std::uint32_t lookahead_len, std::uint32_t& steps) {
    const std::uint32_t last = current - 1;
    const std::uint32_t window_start = current - reach;
    const std::uint32_t q =
        std::min(common_prefix(space + current, space + current + 1) + 1, lookahead_len);
    const std::uint8_t value = space[current];
    const auto scored = [&](std::uint32_t length, std::uint32_t s) {
        return length << BACK_BITS | (last - s);
    };
    const auto answer = [&](std::uint32_t best) {
        const std::uint32_t length = best >> BACK_BITS;
        return length >= MIN_MATCH ? match{length, last - (best & ((1u << BACK_BITS) - 1))}
                                   : match{0, 0};
    };
    std::uint32_t best = 0;
    if (FLOORED && window_start < chains.floor()) {
        best = scored(match_length(space + window_start, space + current, lookahead_len),
                      window_start);
    }
    std::uint32_t runs = 1;
    if (q < lookahead_len) {
        // The positions two before the ends of the runs of b followed by c
        // are the members of one bucket, that of b, b, c, as is the one in
        // the slot's own lookahead, whose link starts the walk. A member
        // whose three bytes are those stands for the candidate q before its
        // stretch's end; any other (another key of the bucket, two copies of
        // b alone) matches what its bytes match, and no more than q does
        // not count.
        const std::uint32_t key_at = current + q - 2;
        std::uint32_t key;
        std::memcpy(&key, space + key_at, sizeof key);
        std::uint32_t past_q = 0;
        for (std::uint32_t m = chains.before(key_at); last - m < reach; m = chains.before(m)) {
            ++runs;
            std::uint32_t bytes;
            std::memcpy(&bytes, space + m, sizeof bytes);
            const std::uint32_t s = m + 2 - q;
            if (((bytes ^ key) & 0xFFFFFF) == 0 && s - window_start < reach) {
                past_q = std::max(
                    past_q, scored(match_length(space + s, space + current, lookahead_len), s));
            }
        }
        // Found from the bytes themselves: a member that is no such run
        // never ends the search.
        if (past_q >> BACK_BITS > q) {
            steps += runs;
            return answer(std::max(best, past_q));
        }
    }
    const std::uint32_t own_start = std::max(chains.run_start(current), window_start);
    if (own_start < current) {
        best = std::max(best, scored(q, own_start));
    }
    // Only the oldest run may be cut by the window's start; from the first
    // whole one on, a run no longer than the longest so far is passed by.
    for (std::uint32_t run_last = chains.oldest_run(value, current, window_start);
         run_last < current;) {
        ++runs;
        const std::uint32_t start = chains.run_start(run_last);
        const std::uint32_t oldest = std::max(start, window_start);
        const std::uint32_t left = run_last + MIN_MATCH - oldest;
        best = std::max(best, scored(std::min(left, q), oldest));
        if (left >= q) {
            break;
        }
        run_last = start < window_start ? chains.newer_run(run_last) : chains.longer_run(run_last);
    }
    steps += runs;
    return answer(best);
}

// Whether the slot at `current` starts inside a byte run: its search is
// find_in_runs, not find_recent.
inline bool starts_in_run(const std::uint8_t* space, std::uint32_t current) {
    std::uint32_t word;
    std::memcpy(&word, space + current, sizeof word);
    return chains3::in_run(word);
}

// find with the index of long keys as well, for a lookahead of at least
// long_keys::LONG bytes. A source matching LONG bytes shares them with every
// longer one; with none, no match is longer than LONG - 1 bytes.
inline match find_long(const index3& index, const long_keys& keys, const std::uint8_t* space,
                       std::uint32_t current, std::uint32_t window_start,
                       std::uint32_t lookahead_len) {
    std::uint32_t s = keys.sources().oldest_source(space, current, window_start);
    if (s < current) {
        match best{match_length(space + s, space + current, lookahead_len), s};
        walk_on<MAX_MATCH>(keys.sources(), space, current, lookahead_len, best);
        return best;
    }
    s = index.oldest_source(space, current, window_start);
    if (s >= current) {
        return {0, 0};
    }
    match best{match_length(space + s, space + current, long_keys::LONG - 1), s};
    walk_on<long_keys::LONG - 1>(index, space, current, long_keys::LONG - 1, best);
    return best;
}

// Where a parse stands, so that it can be carried on later.
struct parse_state {
    std::uint32_t current;    // The next slot's position.
    std::uint32_t inserted;   // Positions below this are in the index...
    std::uint32_t dropped;    // ...unless they are below this.
    std::uint32_t batch_due;  // Where the index is next brought up to date.
    // Slots before this are not looked at as the start of a periodic
    // stretch: the window holds a break in the pattern.
    std::uint32_t periodic_due;
    bool refill;  // The index is emptied before the next batch.
};

// Every slot's choice depends on its position alone, so a parse may start
// anywhere: the index is first filled with the window behind `from`.
parse_state parse_from(std::uint32_t from, bool refill) {
    const std::uint32_t first = (from > MAX_BACK ? from - MAX_BACK : 0) & ~(BATCH - 1);
    return {from, first, first, from, 0, refill};
}

struct stretch {
    std::uint32_t period;  // 0: no stretch worth stepping through from here...
    std::uint32_t end;     // ...and where to look again; else its first break.
};

// At a slot whose longest match is a whole MAX_MATCH bytes from the first
// positions of the window: whether the window, the slot and at least
// PERIODIC_MIN bytes from it (or up to `until`) lie in one periodic stretch.
inline stretch periodic_stretch(const std::uint8_t* data, std::uint32_t window_start,
                                std::uint32_t current, std::uint32_t end, std::uint32_t until) {
    const std::uint32_t period = smallest_period(data + current);
    if (period == MAX_MATCH) {
        return {0, current + 1};
    }
    // A break stays in the window until the window starts a period past it.
    const auto looked_at_after = [period](std::uint32_t at) { return at + MAX_BACK - period + 1; };
    const std::uint32_t lookahead_end = current + MAX_MATCH;
    const std::uint32_t behind = last_break(data, window_start + period, lookahead_end, period);
    if (behind != NO_POSITION) {
        return {0, looked_at_after(behind)};
    }
    // Looked for no further than this parse can use: one that stops at the
    // end of each piece looked along the whole rest of a long run at every
    // piece. The margin keeps the steps that pass `until` inside it.
    const std::uint32_t looked_to =
        std::min(end, std::max(until, current + PERIODIC_MIN) + 2 * MAX_MATCH);
    const std::uint32_t ahead = first_break(data, lookahead_end, looked_to, period);
    if (std::min(ahead, until) - current < PERIODIC_MIN) {
        // Cut short by where this parse stops rather than by a break, the
        // stretch is looked at again by the parse carried on from there.
        return {0, ahead < until ? looked_at_after(ahead) : until};
    }
    return {period, ahead};
}

// The stop of a parse that runs to its end.
struct never_stops {
    bool operator()(std::uint32_t) const { return false; }
    // Whether a parse may ask once for several slots: a stop that says when
    // the parse may end, not at which slot it must.
    static constexpr bool ANY_SLOT = true;
};
constexpr never_stops never;

// The stop of a parse told to give up by a flag, as soon as it can: the
// slot where it stops does not matter, and its caller goes on from there.
struct given_up {
    const std::atomic<bool>* flag;
    bool operator()(std::uint32_t) const { return flag->load(std::memory_order_relaxed); }
    static constexpr bool ANY_SLOT = true;
};

template <class Sink>
struct sparse_parsed {
    std::uint32_t current;
    Sink sink;
};

// Decides the slots with the newest-first chains from `current` while the
// current position is below `until`, `stop` does not hold there and `mode`
// keeps them, handing each to the sink; returns the position where it
// stopped and the sink. A slot whose walk grows too long is left undecided
// for the oldest-first index. Out of line, and the sink handed over and back
// by value, so that the parse over the index keeps its registers as they
// were.
template <class Sink, class Stop>
[[gnu::noinline]] sparse_parsed<Sink> parse_sparse(sparse_chains& chains, sparse_rule& mode,
                                                   const std::uint8_t* data, std::uint32_t current,
                                                   std::uint32_t end, std::uint32_t until,
                                                   Sink handed, Stop stop) {
    using link = sparse_chains::link;
    Sink sink = std::move(handed);
    chains.take_up(data, current > MAX_BACK ? current - MAX_BACK : 0, current);
    std::uint32_t references = 0;
    std::uint32_t covered = 0;  // by the references
    std::uint32_t walked = 0;
    // The slot at `current`, whose lookahead has lookahead_len >= MIN_MATCH
    // bytes; false when its walk grew too long and it is left undecided.
    // Always inlined: once the group writer's own calls were, g++ made this
    // a call, the sink went to memory, and random bytes ran 2.5 times as
    // slowly.
    // From the newest member `s` of pos's bucket, in the window: links it
    // to pos, and passes the members whose hash merely collided with pos's
    // key, counting them in `steps`. The member it gives is the newest that
    // shares the key, or one out of the window where none does.
    const auto first_sharer = [&](sparse_chains::key_type key, link s, std::uint32_t pos,
                                  std::uint32_t & steps) __attribute__((always_inline)) {
        chains.link_older(pos, s);
        while (sparse_chains::key_of(data + sparse_chains::position(s)) != key) {
            s = chains.older(s);
            ++steps;
            if (!sparse_chains::in_window(s, pos)) {
                break;
            }
        }
        return s;
    };
    // The rest of the slot at `current` from `s`, the newest member in the
    // window that shares its key, met after `steps` others.
    const auto matched = [&](link s, std::uint32_t steps, std::uint32_t lookahead_len)
        __attribute__((always_inline)) {
        match best{match_length(data + sparse_chains::position(s), data + current, lookahead_len),
                   sparse_chains::position(s)};
        for (link t = chains.older(s); sparse_chains::in_window(t, current); t = chains.older(t)) {
            if (++steps > sparse_rule::MOST_WALKED) [[unlikely]] {
                return false;
            }
            const std::uint32_t at = sparse_chains::position(t);
            const std::uint32_t len = match_length(data + at, data + current, lookahead_len);
            const bool no_shorter = len >= best.length;
            best.length = no_shorter ? len : best.length;
            best.source = no_shorter ? at : best.source;
        }
        sink.reference(best.source, best.length);
        for (std::uint32_t p = current + 1; p < current + best.length; ++p) {
            chains.link_in(sparse_chains::key_of(data + p), p);
        }
        current += best.length;
        references += 1;
        covered += best.length;
        walked += steps;
        return true;
    };
    const auto slot = [&](std::uint32_t lookahead_len) __attribute__((always_inline)) {
        const sparse_chains::key_type key = sparse_chains::key_of(data + current);
        link s = chains.link_newest(key, current);
        if (!sparse_chains::in_window(s, current)) [[likely]] {
            sink.literal(static_cast<std::uint8_t>(key));  // the key's first byte
            current += 1;
            return true;
        }
        std::uint32_t steps = 0;
        s = first_sharer(key, s, current, steps);
        if (!sparse_chains::in_window(s, current)) {
            sink.literal(data[current]);
            current += 1;
            walked += steps;
            return true;
        }
        return matched(s, steps, lookahead_len);
    };
    // Where the sink can take them, up to a group of literals are written
    // at once: on data with little to find most groups are eight of them.
    // Only a parse whose stop may be asked once for several slots takes
    // them so.
    constexpr bool by_groups = requires(Sink & k) {
        Stop::ANY_SLOT;
        k.takes_literals();
    };
    const std::uint32_t whole_lookaheads_end = end >= MAX_MATCH ? end - MAX_MATCH + 1 : 0;
    while (current < until && !stop(current)) {
        const std::uint32_t review_from = current;
        const std::uint32_t review_end = std::min(until, current + sparse_rule::REVIEW_BYTES);
        references = 0;
        covered = 0;
        walked = 0;
        bool decided = true;
        const std::uint32_t whole_end = std::min(review_end, whole_lookaheads_end);
        if constexpr (by_groups) {
            // A position whose bucket's members in the window merely
            // collided with its key is a literal, and the group goes on.
            const auto group = [&]() __attribute__((always_inline)) {
                std::uint32_t run = 0;
                link s = 0;
                std::uint32_t steps = 0;
                _Pragma("GCC unroll 8") for (; run < GROUP_SLOTS; ++run) {
                    const std::uint32_t pos = current + run;
                    const sparse_chains::key_type key = sparse_chains::key_of(data + pos);
                    s = chains.link_newest(key, pos);
                    if (sparse_chains::in_window(s, pos)) [[unlikely]] {
                        steps = 0;
                        s = first_sharer(key, s, pos, steps);
                        if (sparse_chains::in_window(s, pos)) {
                            break;
                        }
                        walked += steps;
                    }
                }
                sink.literals(data + current, run);
                current += run;
                return run == GROUP_SLOTS || matched(s, steps, MAX_MATCH);
            };
            while (current < whole_end && decided && !stop(current)) {
                decided = sink.takes_literals() && whole_end - current >= GROUP_SLOTS
                              ? group()
                              : slot(MAX_MATCH);
            }
        } else {
            while (current < whole_end && !stop(current) && (decided = slot(MAX_MATCH))) {
            }
        }
        // The input's last slots.
        while (decided && current < review_end && !stop(current)) {
            if (end - current < MIN_MATCH) {
                sink.literal(data[current]);
                current += 1;
            } else {
                decided = slot(end - current);
            }
        }
        if (!decided) {
            mode.leave();
            chains.linked_up_to(current + 1);
            return {current, std::move(sink)};
        }
        const std::uint32_t slots = current - review_from - covered + references;
        mode.review_sparse(slots, references, walked);
        if (!mode.on()) {
            break;
        }
    }
    chains.linked_up_to(current);
    return {current, std::move(sink)};
}

template <class Sink>
struct stepped {
    std::uint32_t current;
    std::uint32_t periodic_due;
    Sink sink;
};

// The slots of a periodic stretch from `current` while the current position
// is below `until` and `stop` does not hold there, and the next slot to be
// looked at as the start of one. Out of line, the sink handed over and back
// by value, as for parse_sparse: text never steps, and the parse's loop keeps
// its registers for the slots it searches.
template <class Sink, class Stop>
[[gnu::noinline]] stepped<Sink> step_periodic(const stretch& run, std::uint32_t current,
                                              std::uint32_t until, Sink handed, Stop stop) {
    Sink sink = std::move(handed);
    // Once the window is past the data's start, every source is the same
    // distance back.
    const std::uint32_t back = MAX_BACK - MAX_BACK % run.period;
    while (current + MAX_MATCH <= run.end && current < until && !stop(current)) {
        sink.reference(current > MAX_BACK ? current - back : current % run.period, MAX_MATCH);
        current += MAX_MATCH;
    }
    const std::uint32_t periodic_due =
        current + MAX_MATCH > run.end ? run.end + MAX_BACK - run.period + 1 : current;
    return {current, periodic_due, std::move(sink)};
}

// Decides the slots while the current position is below `until` and `stop`
// does not hold there, handing each to `sink`; returns the position where it
// stopped.
template <class Sink, class Stop>
std::uint32_t parse(index3& index, long_keys& keys, chains3& chains, sparse_chains& sparse,
                    search_mode& mode, parse_state& state, const std::uint8_t* data,
                    std::uint32_t end, std::uint32_t until, Sink& sink, Stop stop) {
    // Only positions with MIN_MATCH bytes behind them can be sources.
    const std::uint32_t sources_end = end >= MIN_MATCH ? end - MIN_MATCH + 1 : 0;
    std::uint32_t inserted = state.inserted;
    std::uint32_t dropped = state.dropped;
    std::uint32_t current = state.current;
    std::uint32_t batch_due = state.batch_due;
    std::uint32_t periodic_due = state.periodic_due;
    bool refill = state.refill;
    // The sparse rule is counted in a copy of its own, in registers, as the
    // parse's positions are; the mode gets it back at the end.
    sparse_rule sparse_counts = mode.sparse;

    // The sink's state stays in registers in a copy of its own: its byte
    // stores could alias the caller's object, never this one.
    Sink local = std::move(sink);
    // The slots of a periodic stretch from `current`, then the index to be
    // filled again behind them.
    const auto step_through = [&](const stretch& run) {
        stepped<Sink> done = step_periodic(run, current, until, std::move(local), stop);
        current = done.current;
        periodic_due = done.periodic_due;
        local = std::move(done.sink);
        const parse_state behind = parse_from(current, true);
        inserted = behind.inserted;
        dropped = behind.dropped;
        batch_due = behind.batch_due;
        refill = true;
    };
    while (current < until && !stop(current)) {
        if (sparse_counts.on()) {
            sparse_parsed<Sink> parsed = parse_sparse(sparse, sparse_counts, data, current, end,
                                                      until, std::move(local), stop);
            current = parsed.current;
            local = std::move(parsed.sink);
            if (!sparse_counts.on()) {
                // The index is filled again from the window, as behind a
                // periodic stretch.
                const parse_state behind = parse_from(current, true);
                inserted = behind.inserted;
                dropped = behind.dropped;
                batch_due = behind.batch_due;
                refill = true;
            }
            continue;
        }
        if (current >= batch_due) {
            const std::uint32_t window_start = current > MAX_BACK ? current - MAX_BACK : 0;
            // A parse carried on inside a periodic stretch (one that stopped
            // there, at the end of a piece, say) steps on through it before
            // the index is filled: where the window and the lookahead repeat
            // a short period, the slot's choice is known without a search.
            // Filled first, every 16 KiB piece of a run of zeros filled it.
            if (refill && current >= periodic_due && current - window_start >= MAX_MATCH &&
                current + MAX_MATCH <= end) {
                const stretch run = periodic_stretch(data, window_start, current, end, until);
                if (run.period != 0) {
                    step_through(run);
                    continue;
                }
            }
            if (refill) {
                if (mode.text.on()) {
                    chains.clear(mode.text.runs_apart());
                } else {
                    index.clear();
                    mode.keys.switch_off();
                }
                refill = false;
            }
            // Everything below the window leaves, in whole batches, and the
            // index reaches a batch beyond the longest match from here, to a
            // whole step of the chains' insert.
            const std::uint32_t drop_to = std::max(dropped, window_start & ~(BATCH - 1));
            constexpr std::uint32_t STEP = chains3::INSERT_STEP;
            static_assert(BATCH % STEP == 0, "a parse starts its index at a step");
            const std::uint32_t batch = mode.text.on() ? CHAINS_BATCH : BATCH;
            const std::uint32_t reach_to =
                (std::max(current, batch_due) + MAX_MATCH + batch + STEP - 1) & ~(STEP - 1);
            const std::uint32_t insert_to = std::max(inserted, std::min(reach_to, sources_end));
            if (mode.text.on()) {
                chains.insert_range(data, inserted, insert_to);
                if (mode.text.runs_apart()) {
                    mode.text.count_runs(insert_to - inserted, chains.take_run_positions());
                }
            } else {
                keys.move_on_with(mode.keys.on(), index, data, dropped, drop_to, inserted,
                                  insert_to);
            }
            dropped = drop_to;
            inserted = insert_to;
            if (!mode.text.on()) {
                if (mode.keys.review()) {
                    keys.fill(data, dropped, inserted);
                }
                // Not while the zero prefix is in the window: slots that
                // begin with zeros meet all of it there, and nothing says
                // what comes after. A slot inside a byte run counts one:
                // over chains with their runs apart (which the index gives
                // way to) it meets each earlier run once, where its bucket
                // here holds every position of every run.
                if (window_start >= PREFIX_LEN && current + MIN_MATCH <= end &&
                    mode.text.samples_batch()) {
                    mode.text.sample(starts_in_run(data, current)
                                         ? 1
                                         : index.members_before(current, window_start,
                                                                text_chains_rule::MOST_STEPS));
                }
            }
            // Either one is filled again from the positions the other holds.
            if (mode.text.changes()) {
                mode.keys.switch_off();
                if (mode.text.on()) {
                    chains.clear(mode.text.runs_apart());
                    chains.insert_range(data, dropped, inserted);
                } else {
                    index.clear();
                    index.move_on(data, dropped, dropped, dropped, inserted);
                }
            } else if (mode.text.regroups()) {
                chains.clear(mode.text.runs_apart());
                chains.insert_range(data, dropped, inserted);
            }
            batch_due = std::max(current, batch_due) + batch;
        }
        if (mode.text.on() && current > MAX_BACK && current + MAX_MATCH <= end) {
            // The common slot over the chains, in a loop of its own up to the
            // next batch, as below; looking below the chains' floor only
            // while the window starts there (the first window of the data).
            const std::uint32_t steady_from = current;
            const std::uint32_t steady_end = std::min({batch_due, until, end - MAX_MATCH + 1});
            std::uint32_t slots = 0;
            std::uint32_t steps = 0;
            bool periodic = false;
            const auto over_chains = [&](auto wary) __attribute__((always_inline)) {
                do {
                    const std::uint32_t start = current - MAX_BACK;
                    ++slots;
                    // A slot inside a byte run meets no member in
                    // find_recent (its link marks the run), at most the
                    // floor's candidate, which find_in_runs counts too.
                    match m = find_recent<decltype(wary)::value>(chains, data, current, MAX_BACK,
                                                                 MAX_MATCH, steps);
                    if (decltype(wary)::value && chains3::marks_run(chains.before(current)))
                        [[unlikely]] {
                        m = find_in_runs<true>(chains, data, current, MAX_BACK, MAX_MATCH, steps);
                    }
                    if (text_chains_rule::bursts(steps)) [[unlikely]] {
                        break;  // Searched again over the index, taken at once.
                    }
                    if (m.length == 0) {
                        local.literal(data[current]);
                        current += 1;
                        continue;
                    }
                    if (m.length == MAX_MATCH && m.source - start < MAX_MATCH &&
                        current >= periodic_due) [[unlikely]] {
                        periodic = true;  // The slot is searched again below.
                        break;
                    }
                    local.reference(m.source, m.length);
                    current += m.length;
                } while (current < steady_end && !stop(current));
            };
            // The floor and the runs apart only where they can matter: the
            // check for a run cost text a few percent. Both share one loop:
            // with a third copy of it (the runs apart above the floor) g++
            // laid out and kept the plain loop's registers otherwise, and
            // text ran 3 to 4% slower (plrabn12.txt, which never leaves it).
            if (current - MAX_BACK < chains.floor() || mode.text.runs_apart()) [[unlikely]] {
                over_chains(std::true_type{});
            } else {
                over_chains(std::false_type{});
            }
            mode.text.count(slots, steps);
            // Data with little to find that starts on the chains goes on to
            // the newest-first ones from here. A slot that bursts or starts
            // a periodic stretch is decided later, and counted then.
            const bool left = periodic || text_chains_rule::bursts(steps);
            sparse_counts.count_dense(slots - (left ? 1 : 0), current - steady_from);
            if (text_chains_rule::bursts(steps)) {
                batch_due = current;
                continue;
            }
            if (!periodic) {
                continue;
            }
        } else if (!mode.text.on() && !mode.keys.on() && current > MAX_BACK &&
                   current + MAX_MATCH <= end) {
            // The common case, in a loop of its own up to the next batch:
            // the window is whole, the lookahead is MAX_MATCH bytes, and
            // the long keys are off, so that every slot is searched over the
            // 3-byte buckets and counted, here in registers. On random bytes
            // this loop runs 1.2 times as fast as the general one below.
            const std::uint32_t steady_from = current;
            const std::uint32_t steady_end = std::min({batch_due, until, end - MAX_MATCH + 1});
            std::uint32_t slots = 0;
            std::uint32_t steps = 0;
            std::uint32_t index_steps = 0;
            bool periodic = false;
            do {
                const std::uint32_t start = current - MAX_BACK;
                const std::uint32_t s = index.oldest_source(data, current, start);
                ++slots;
                if (s >= current) {
                    local.literal(data[current]);
                    current += 1;
                    continue;
                }
                match best{match_length(data + s, data + current, MAX_MATCH), s};
                const std::uint32_t walked =
                    walk_on<MAX_MATCH>(index, data, current, MAX_MATCH, best);
                if (best.length == MAX_MATCH && best.source - start < MAX_MATCH &&
                    current >= periodic_due) [[unlikely]] {
                    --slots;  // The slot is searched again below, and counted there.
                    periodic = true;
                    break;
                }
                steps += long_keys_rule::counted(walked);
                index_steps += walked;
                local.reference(best.source, best.length);
                current += best.length;
            } while (current < steady_end && !stop(current));
            mode.keys.count(slots, steps);
            mode.text.count_index(slots, index_steps);
            sparse_counts.count_dense(slots, current - steady_from);
            if (!periodic) {
                continue;
            }
        }
        const std::uint32_t window_start = current > MAX_BACK ? current - MAX_BACK : 0;
        const std::uint32_t lookahead_len = std::min(MAX_MATCH, end - current);
        match m{0, 0};
        if (mode.text.on()) {
            if (lookahead_len >= MIN_MATCH) {
                std::uint32_t steps = 0;
                m = chains3::marks_run(chains.before(current))
                        ? find_in_runs<true>(chains, data, current, current - window_start,
                                             lookahead_len, steps)
                        : find_recent<true>(chains, data, current, current - window_start,
                                            lookahead_len, steps);
                mode.text.count(1, steps);
                if (text_chains_rule::bursts(steps)) {
                    batch_due = current;  // Searched again over the index, taken at once.
                    continue;
                }
                // As in the loop above: the first window's slots, below the
                // chains' floor, are searched here.
                sparse_counts.count_dense(1, m.length >= MIN_MATCH ? m.length : 1);
            }
        } else if (lookahead_len >= long_keys::LONG && mode.keys.takes_slot()) {
            m = find_long(index, keys, data, current, window_start, lookahead_len);
        } else if (lookahead_len >= MIN_MATCH) {
            m = find(index, mode.keys, data, current, window_start, lookahead_len);
        }
        if (m.length < MIN_MATCH) {
            local.literal(data[current]);
            current += 1;
            continue;
        }
        local.reference(m.source, m.length);
        if (m.length < MAX_MATCH || m.source - window_start >= MAX_MATCH ||
            current < periodic_due) {
            current += m.length;
            continue;
        }
        const stretch run = periodic_stretch(data, window_start, current, end, until);
        current += MAX_MATCH;
        if (run.period == 0) {
            periodic_due = run.end;
            continue;
        }
        step_through(run);
    }
    sink = std::move(local);
    mode.sparse = sparse_counts;
    state = {current, inserted, dropped, batch_due, periodic_due, refill};
    return current;
}

}  // namespace

struct parse_scratch::tables {
    index3 index;
    long_keys keys;
    chains3 chains;
    sparse_chains sparse;
    search_mode mode;
    parse_state state;
    const std::uint8_t* data;
    std::uint32_t end;
};

// The chains' floor for a parse from `from`: positions below it start
// MAX_MATCH zero bytes (the zero prefix, where the data has one before it),
// and it is at most `from`, a multiple of the chains' insert step.
std::uint32_t zero_floor(const std::uint8_t* data, std::uint32_t from) {
    std::uint32_t zeros = 0;
    std::uint64_t word = 0;
    while (zeros + sizeof word <= from &&
           (std::memcpy(&word, data + zeros, sizeof word), word == 0)) {
        zeros += sizeof word;
    }
    while (zeros < from && data[zeros] == 0) {
        ++zeros;
    }
    // Positions up to zeros - MAX_MATCH hold MAX_MATCH zeros.
    return zeros >= MAX_MATCH ? (zeros - MAX_MATCH + 1) & ~(chains3::INSERT_STEP - 1) : 0;
}

// Default-initialized, not value-initialized: every page of the tables that
// is written costs a page fault in a fresh process, and start() writes only
// what a parse reads before it writes.
parse_scratch::parse_scratch() : tables_(new tables) {}
parse_scratch::~parse_scratch() = default;

bool parse_scratch::on_text_chains() const {
    return tables_->mode.on_text_chains();
}

parse_scratch::tables& parse_scratch::start(const std::uint8_t* data, std::uint32_t end,
                                            std::uint32_t from) {
    // Either structure is filled only once it is taken: the chains at the
    // first batch (a refill), the index here, unless the chains come first.
    const bool chains =
        search_mode::starts_on_text_chains(data, end, from, tables_->mode.text.on());
    // A parse that starts on the index takes the chains only once the
    // window has left the zero prefix.
    tables_->chains.set_floor(chains ? zero_floor(data, from) : 0);
    if (!chains) {
        tables_->index.clear();
    }
    tables_->mode.start(chains);
    tables_->sparse.forget();
    tables_->state = parse_from(from, chains);
    tables_->data = data;
    tables_->end = end;
    return *tables_;
}

std::uint32_t compress(std::span<const std::uint8_t> space, std::uint32_t start,
                       std::vector<std::uint8_t>& groups) {
    std::vector<std::uint8_t> padded(space.size() + COMPRESS_SLACK);
    std::copy(space.begin(), space.end(), padded.begin());
    return compress_sequential(padded.data(), static_cast<std::uint32_t>(space.size()), start,
                               groups);
}

namespace {

// The parse of `t` carried on into `sink` until `until`, or until `give_up`
// (when given) is set.
template <class Sink>
std::uint32_t carry_on(parse_scratch::tables& t, std::uint32_t until, Sink& sink,
                       const std::atomic<bool>* give_up) {
    if (give_up == nullptr) {
        return parse(t.index, t.keys, t.chains, t.sparse, t.mode, t.state, t.data, t.end, until,
                     sink, never);
    }
    return parse(t.index, t.keys, t.chains, t.sparse, t.mode, t.state, t.data, t.end, until, sink,
                 given_up{give_up});
}

}  // namespace

std::uint32_t parse_slots(parse_scratch& scratch, const std::uint8_t* data, std::uint32_t end,
                          std::uint32_t from, std::uint32_t until, slot_run& run,
                          const std::atomic<bool>* give_up) {
    return carry_on(scratch.start(data, end, from), until, run, give_up);
}

std::uint32_t resume_slots(parse_scratch& scratch, std::uint32_t until, slot_run& run,
                           const std::atomic<bool>* give_up) {
    return carry_on(scratch.resume(), until, run, give_up);
}

std::uint32_t resume_slots(parse_scratch& scratch, std::uint32_t until, group_writer& writer,
                           const std::atomic<bool>* give_up) {
    return carry_on(scratch.resume(), until, writer, give_up);
}

join_result resume_slots_until_join(parse_scratch& scratch, std::uint32_t until,
                                    const slot_run& other, slot_run::cursor from_here,
                                    group_writer& writer) {
    bool joined = false;
    const auto meets = [&](std::uint32_t current) {
        other.seek(from_here, current);
        joined = other.starts_at(from_here, current);
        return joined;
    };
    parse_scratch::tables& t = scratch.resume();
    const std::uint32_t stop = parse(t.index, t.keys, t.chains, t.sparse, t.mode, t.state, t.data,
                                     t.end, until, writer, meets);
    return {stop, joined, from_here};
}

std::uint32_t resume_slots_until_repeat(parse_scratch& scratch, std::uint32_t until,
                                        const group_reader& earlier, group_reader::cursor& at,
                                        std::uint32_t distance, group_writer& writer) {
    const auto meets = [&](std::uint32_t current) {
        earlier.seek(at, current - distance);
        return at.position == current - distance;
    };
    parse_scratch::tables& t = scratch.resume();
    return parse(t.index, t.keys, t.chains, t.sparse, t.mode, t.state, t.data, t.end, until, writer,
                 meets);
}

}  // namespace kerv
