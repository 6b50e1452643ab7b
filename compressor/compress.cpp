// The fast encoder. It makes, slot for slot, the choice of the exhaustive
// search: the longest match of at most min(MAX_MATCH, bytes left) bytes among
// the window's sources, and among equal lengths the oldest source.
//
// Every position of the window sits in one bucket per level; a level of key
// length K buckets positions by a hash of their first K bytes, and each bucket
// lists its members oldest first. The oldest member of the current K-gram's
// bucket that really matches K bytes is therefore the oldest source of any
// match of K bytes or more. The search climbs the levels with that fact:
//   1. the oldest source s matching the lowest key matches some m bytes;
//   2. s is then also the oldest source for every key up to m, so the next
//      level to ask is the first whose key exceeds m; if it has a true member,
//      that member is the new s and m grows; repeat;
//   3. when that level has none, no source matches its key, which bounds the
//      answer; if m is short of the bound, the only sources that can beat s
//      are newer members of the highest level whose key m covers: walk that
//      bucket from s on, and stop as soon as the bound is reached, since no
//      later source can then be longer and every older one has been seen.
// Text rarely holds more than a handful of sources per bucket, so the walk is
// short; the top level of MAX_MATCH answers runs and repeated records, where
// thousands of equal sources are common, from one bucket head.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "compressor/group_writer.h"
#include "compressor/search.h"
#include "format/format.h"

namespace kerv {
namespace {

// Key lengths of the levels, ascending.
constexpr std::array<std::uint32_t, 3> LEVEL_KEYS = {MIN_MATCH, 6, MAX_MATCH};
constexpr std::size_t LEVELS = LEVEL_KEYS.size();
static_assert(LEVEL_KEYS[0] == MIN_MATCH, "the lowest level must find every reference");
static_assert(LEVEL_KEYS[LEVELS - 1] <= 18, "keys are hashed from two overlapping loads");

// Bytes readable past the end of the data, so that 8-byte loads near the end
// need no bounds checks. Bytes there never count towards a match.
constexpr std::uint32_t TAIL_SLACK = 32;
constexpr std::uint32_t NIL = 0xFFFFFFFF;
constexpr unsigned HASH_BITS = 12;
constexpr std::uint32_t BUCKETS = 1u << HASH_BITS;

// Links live in a ring of two windows. Heads are swept up to the window at
// least every SWEEP_PERIOD positions, so no list reaches back more than
// SWEEP_PERIOD + MAX_MATCH + MAX_BACK positions, and a ring slot is reused
// only after its position can no longer be reached.
constexpr std::uint32_t RING_SIZE = 2 * WINDOW_SIZE;
constexpr std::uint32_t RING_MASK = RING_SIZE - 1;
constexpr std::uint32_t SWEEP_PERIOD = WINDOW_SIZE - 2 * MAX_MATCH;
static_assert(SWEEP_PERIOD + MAX_MATCH + MAX_BACK < RING_SIZE);

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Hash of the first K bytes at p. Only equal keys must hash alike, so the
// byte order of the loads does not matter, nor that a long key's hash
// leaves two of its bytes out: true matches are checked byte by byte.
template <std::uint32_t K>
inline std::uint32_t key_hash(const std::uint8_t* p) {
    std::uint64_t h;
    if constexpr (K <= 8) {
        h = (load64(p) << (64 - 8 * K)) * 0x9E3779B97F4A7C15ull;
    } else {
        h = load64(p) * 0x9E3779B97F4A7C15ull ^ (load64(p + K - 8)) * 0xC2B2AE3D27D4EB4Full;
    }
    return static_cast<std::uint32_t>(h >> (64 - HASH_BITS));
}

// Bytes that a and b have in common, at most cap (cap <= MAX_MATCH).
inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t cap) {
    std::uint32_t n = 0;
    while (n < cap) {
        const std::uint64_t diff = load64(a + n) ^ load64(b + n);
        if (diff != 0) {
            n += static_cast<std::uint32_t>(std::countr_zero(diff)) >> 3;
            return n < cap ? n : cap;
        }
        n += 8;
    }
    return cap;
}

struct bucket_ends {
    std::uint32_t head;  // Oldest member not yet swept, or NIL when empty.
    std::uint32_t tail;  // Newest member; meaningless when empty.
};

// One level: buckets of forward lists, oldest member first.
struct level {
    std::array<bucket_ends, BUCKETS> ends;
    std::array<std::uint32_t, RING_SIZE> next;

    void clear() { ends.fill({NIL, NIL}); }

    void insert(std::uint32_t h, std::uint32_t pos) {
        next[pos & RING_MASK] = NIL;
        bucket_ends& e = ends[h];
        if (e.head == NIL) {
            e.head = pos;
        } else {
            next[e.tail & RING_MASK] = pos;
        }
        e.tail = pos;
    }

    // Oldest member at or after window_start, or NIL.
    std::uint32_t oldest(std::uint32_t h, std::uint32_t window_start) {
        bucket_ends& e = ends[h];
        if (e.head == NIL || e.tail < window_start) {
            return NIL;
        }
        std::uint32_t s = e.head;
        while (s < window_start) {
            s = next[s & RING_MASK];
        }
        e.head = s;
        return s;
    }

    // Moves every head up to window_start, emptying buckets left behind.
    void sweep(std::uint32_t window_start) {
        for (bucket_ends& e : ends) {
            if (e.head == NIL || e.head >= window_start) {
                continue;
            }
            if (e.tail < window_start) {
                e.head = NIL;
                continue;
            }
            std::uint32_t s = e.head;
            while (s < window_start) {
                s = next[s & RING_MASK];
            }
            e.head = s;
        }
    }

    std::uint32_t after(std::uint32_t pos) const { return next[pos & RING_MASK]; }
};

struct match {
    std::uint32_t length;  // Below MIN_MATCH when no source matches MIN_MATCH bytes.
    std::uint32_t source;
};

struct levels {
    std::array<level, LEVELS> at;
};

// Puts pos into every level whose key fits before the end of the data.
inline void insert_position(levels& lv, const std::uint8_t* space, std::uint32_t pos,
                            std::uint32_t end) {
    const std::uint8_t* p = space + pos;
    if (pos + MAX_MATCH <= end) [[likely]] {
        lv.at[0].insert(key_hash<LEVEL_KEYS[0]>(p), pos);
        lv.at[1].insert(key_hash<LEVEL_KEYS[1]>(p), pos);
        lv.at[2].insert(key_hash<LEVEL_KEYS[2]>(p), pos);
        return;
    }
    if (pos + LEVEL_KEYS[0] <= end) {
        lv.at[0].insert(key_hash<LEVEL_KEYS[0]>(p), pos);
    }
    if (pos + LEVEL_KEYS[1] <= end) {
        lv.at[1].insert(key_hash<LEVEL_KEYS[1]>(p), pos);
    }
}
static_assert(LEVELS == 3 && LEVEL_KEYS[2] == MAX_MATCH, "insert_position names each level");

// Oldest source in level J's bucket of `here` that matches the level's key
// in full, with its match length, or NIL.
template <std::size_t J>
inline match oldest_true_member(levels& lv, const std::uint8_t* space, const std::uint8_t* here,
                                std::uint32_t lookahead_len, std::uint32_t window_start) {
    constexpr std::uint32_t key = LEVEL_KEYS[J];
    level& l = lv.at[J];
    std::uint32_t s = l.oldest(key_hash<key>(here), window_start);
    while (s != NIL) {
        const std::uint32_t len = match_length(space + s, here, lookahead_len);
        if (len >= key) {
            return {len, s};
        }
        s = l.after(s);  // Its hash merely collided with the key's.
    }
    return {0, NIL};
}

// The exhaustive search's choice at `current`, which has lookahead_len >=
// MIN_MATCH bytes after it; the levels must hold the window of `current`.
inline match find(levels& lv, const std::uint8_t* space, std::uint32_t current,
                  std::uint32_t lookahead_len) {
    const std::uint8_t* here = space + current;
    const std::uint32_t window_start = current > MAX_BACK ? current - MAX_BACK : 0;
    match best = oldest_true_member<0>(lv, space, here, lookahead_len, window_start);
    if (best.source == NIL) {
        return {0, 0};
    }
    std::size_t at = 0;
    std::uint32_t bound = lookahead_len;
    if (best.length < bound && lookahead_len >= LEVEL_KEYS[1]) {
        if (best.length < LEVEL_KEYS[1]) {
            const match m = oldest_true_member<1>(lv, space, here, lookahead_len, window_start);
            if (m.source == NIL) {
                bound = LEVEL_KEYS[1] - 1;
            } else {
                best = m;
            }
        }
        if (bound == lookahead_len) {
            at = 1;
            if (best.length < bound && lookahead_len >= LEVEL_KEYS[2]) {
                const match m = oldest_true_member<2>(lv, space, here, lookahead_len, window_start);
                if (m.source == NIL) {
                    bound = LEVEL_KEYS[2] - 1;
                } else {
                    return m;
                }
            }
        }
    }
    if (best.length == bound) {
        return best;
    }
    const level& l = lv.at[at];
    for (std::uint32_t s = l.after(best.source); s != NIL; s = l.after(s)) {
        // A longer match must agree at index best.length: test that byte first.
        if (space[s + best.length] != here[best.length]) {
            continue;
        }
        const std::uint32_t len = match_length(space + s, here, bound);
        if (len > best.length) {
            best = {len, s};
            if (len == bound) {
                break;
            }
        }
    }
    return best;
}

}  // namespace

std::uint32_t compress(std::span<const std::uint8_t> space, std::uint32_t start,
                       std::vector<std::uint8_t>& groups) {
    const auto end = static_cast<std::uint32_t>(space.size());
    std::vector<std::uint8_t> padded(space.size() + TAIL_SLACK);
    std::copy(space.begin(), space.end(), padded.begin());
    const std::uint8_t* data = padded.data();

    auto lv = std::make_unique<levels>();
    for (level& l : lv->at) {
        l.clear();
    }
    for (std::uint32_t pos = 0; pos < start && pos < end; ++pos) {
        insert_position(*lv, data, pos, end);
    }
    group_writer writer(groups, start < end ? end - start : 0);
    std::uint32_t next_sweep = 0;
    std::uint32_t current = start;
    while (current < end) {
        if (current >= next_sweep) {
            const std::uint32_t window_start = current > MAX_BACK ? current - MAX_BACK : 0;
            for (level& l : lv->at) {
                l.sweep(window_start);
            }
            next_sweep = current + SWEEP_PERIOD;
        }
        const std::uint32_t lookahead_len = std::min(MAX_MATCH, end - current);
        const match m =
            lookahead_len >= MIN_MATCH ? find(*lv, data, current, lookahead_len) : match{0, 0};
        if (m.length < MIN_MATCH) {
            writer.literal(data[current]);
            insert_position(*lv, data, current, end);
            current += 1;
        } else {
            writer.reference(m.source, m.length);
            for (const std::uint32_t stop = current + m.length; current < stop; ++current) {
                insert_position(*lv, data, current, end);
            }
        }
    }
    writer.finish();
    return current;
}

}  // namespace kerv
