// Finding the repeats. Every KEPT_EVERY-th position is kept in a table, under
// a hash of its first 8 bytes, once it lies a window behind; every
// LOOKED_EVERY bytes, the KEPT_EVERY positions there are looked up, each in
// turn, and an entry counts where its first KEY_LEN bytes are the looked-up
// position's. A stretch repeated further back than a window then has, in any
// such run of positions, one whose counterpart is a kept position with the
// same bytes, so every repeat that covers a whole run of positions looked
// up, and a window before it, is found there unless later kept positions
// took its table entry. Found, it is followed byte by byte both ways, and
// the search goes on behind it.
//
// Positions looked up are one in 64 and kept ones one in 128: on data that
// repeats nothing the search costs a small fraction of an instruction a byte.
#include "encode/repeats.h"

#include <algorithm>
#include <cstring>

#include "encode/periodic.h"
#include "encode/positions.h"
#include "format/format.h"

namespace kerv {
namespace {

constexpr std::uint32_t KEY_LEN = 16;
constexpr std::uint32_t KEPT_EVERY = 128;
constexpr std::uint32_t LOOKED_EVERY = 8192;
// Every kept position of the largest input has an entry of its own, but for
// the hash's collisions: each bucket keeps its two newest, so that one is
// lost only to two later positions of the same bucket (with one a bucket,
// one repeat in eight of those in tests/compress_test.cpp went unfound).
constexpr unsigned BUCKET_BITS = 11;
constexpr std::uint32_t WAYS = 2;  // bucket[0] the newer
static_assert(SIZE_LIMIT / KEPT_EVERY <= WAYS << BUCKET_BITS);
// The shortest stretch a repeat can lie in holds a whole run looked up and
// the keys' bytes behind it, wherever it begins.
static_assert(REPEAT_MIN + MAX_BACK + MAX_MATCH - 1 >= LOOKED_EVERY + KEPT_EVERY + KEY_LEN);

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A kept position's entry: the position in the low POSITION_BITS, and above
// them a tag of the hash, so that most entries of other positions are told
// apart without a look at their bytes: on data without repeats those looks,
// at positions anywhere behind, cost more than the rest of the search.
constexpr unsigned POSITION_BITS = 20;
constexpr unsigned TAG_BITS = 32 - POSITION_BITS;
static_assert(PREFIX_LEN + SIZE_LIMIT < (1u << POSITION_BITS) - 1, "NO_POSITION is no entry");

struct hashed {
    std::uint32_t bucket;
    std::uint32_t tag;  // Already shifted into place.
};

hashed hash_of(const std::uint8_t* p) {
    const std::uint64_t h = load64(p) * HASH_MULTIPLIER_64;
    return {static_cast<std::uint32_t>(h >> (64 - BUCKET_BITS)),
            static_cast<std::uint32_t>(h >> (64 - BUCKET_BITS - TAG_BITS)) << POSITION_BITS};
}

// Whether the PERIODIC_SPAN bytes at x repeat a pattern of at most
// MAX_MATCH - 1 bytes. (Eighteen bytes alone say little: any two equal
// bytes 17 apart are such a pattern.)
constexpr std::uint32_t PERIODIC_SPAN = 64;
bool periodic_at(const std::uint8_t* data, std::uint32_t end, std::uint32_t x) {
    if (end - x < PERIODIC_SPAN) {
        return false;
    }
    const std::uint32_t period = smallest_period(data + x);
    return period < MAX_MATCH &&
           std::memcmp(data + x, data + x + period, PERIODIC_SPAN - period) == 0;
}

// The repeat around x, whose KEY_LEN bytes equal those `distance` back: the
// slots whose windows and lookaheads lie in the stretch of equal bytes, and
// whose counterparts are slots of a parse from `start`. Empty where there
// are none.
repeat around(const std::uint8_t* data, std::uint32_t end, std::uint32_t start, std::uint32_t x,
              std::uint32_t distance) {
    std::uint32_t first = x;
    while (first >= distance + 8 &&
           load64(data + first - 8) == load64(data + first - 8 - distance)) {
        first -= 8;
    }
    while (first > distance && data[first - 1] == data[first - 1 - distance]) {
        --first;
    }
    std::uint32_t last = x + KEY_LEN;  // One past the stretch.
    while (last + 8 <= end && load64(data + last) == load64(data + last - distance)) {
        last += 8;
    }
    while (last < end && data[last] == data[last - distance]) {
        ++last;
    }
    const std::uint32_t from = std::max(first + MAX_BACK, start + distance);
    const std::uint32_t until = last - MAX_MATCH + 1;
    return {from, std::max(from, until), distance};
}

}  // namespace

std::vector<repeat> find_repeats(const std::uint8_t* data, std::uint32_t end, std::uint32_t start) {
    std::vector<repeat> found;
    if (end < start || end - start < WINDOW_SIZE + REPEAT_MIN + MAX_BACK) {
        return found;
    }
    std::vector<std::uint32_t> kept(std::size_t{WAYS} << BUCKET_BITS, NO_POSITION);
    // The newer of a bucket's two whose first KEY_LEN bytes are x's, or NO_POSITION.
    // Compared inline: a call of memcmp for each cost more than the lookup.
    const auto kept_like = [&](std::uint32_t x) {
        const hashed h = hash_of(data + x);
        const std::uint32_t* bucket = &kept[WAYS * h.bucket];
        for (std::uint32_t way = 0; way < WAYS; ++way) {
            const std::uint32_t entry = bucket[way];
            const std::uint32_t q = entry & ((1u << POSITION_BITS) - 1);
            if ((entry & ~((1u << POSITION_BITS) - 1)) == h.tag && entry != NO_POSITION &&
                ((load64(data + q) ^ load64(data + x)) |
                 (load64(data + q + 8) ^ load64(data + x + 8))) == 0) {
                return q;
            }
        }
        return NO_POSITION;
    };
    std::uint32_t next_kept = start;
    std::uint32_t free_from = start;  // Repeats found begin here or later.
    std::uint32_t looked = start + WINDOW_SIZE;
    while (looked + KEY_LEN <= end) {
        const std::uint32_t run_end = std::min(looked + KEPT_EVERY, end - KEY_LEN + 1);
        std::uint32_t next = looked + LOOKED_EVERY;
        for (std::uint32_t x = looked; x < run_end; ++x) {
            for (; next_kept + WINDOW_SIZE <= x; next_kept += KEPT_EVERY) {
                const hashed h = hash_of(data + next_kept);
                std::uint32_t* bucket = &kept[WAYS * h.bucket];
                bucket[1] = bucket[0];
                bucket[0] = h.tag | next_kept;
            }
            const std::uint32_t q = kept_like(x);
            if (q == NO_POSITION) {
                continue;
            }
            // Runs of one byte value and short patterns are the parse's
            // own to step through (periodic.h): there the slots of a copy
            // would seldom start where the earlier ones did. The rest of
            // the run most likely lies in the same one.
            if (periodic_at(data, end, x)) {
                break;
            }
            repeat r = around(data, end, start, x, x - q);
            r.from = std::max(r.from, free_from);
            if (r.until >= r.from + REPEAT_MIN) {
                found.push_back(r);
                free_from = r.until;
                next = std::max(next, r.until + MAX_MATCH);
                break;
            }
        }
        looked = next;
    }
    return found;
}

std::uint32_t repeated_bytes(const std::vector<repeat>& repeats) {
    std::uint32_t bytes = 0;
    for (const repeat& r : repeats) {
        bytes += r.until - r.from;
    }
    return bytes;
}

}  // namespace kerv
