// The fast encoder. It makes, slot for slot, the choice of the exhaustive
// search: the longest match of at most min(MAX_MATCH, bytes left) bytes among
// the window's sources, and among equal lengths the oldest source.
//
// How: every position in the window sits in a bucket per "level" K, keyed by
// its first K bytes, and each bucket lists its positions oldest first. If the
// bucket of the current K-gram holds a true K-byte match, some source matches
// at least K bytes, and since a source matching K+1 bytes also matches K, the
// answer's length is known to lie between the highest non-empty level and
// the next level up less one. Only that one bucket is walked, oldest first,
// and the walk stops at the first source that reaches the upper bound: no
// later source can beat it, and an older one would have been met first.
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

// Bytes readable past the end of the data, so that 8-byte loads near the end
// need no bounds checks. Bytes there are never taken as part of a match.
constexpr std::uint32_t TAIL_SLACK = 2 * MAX_MATCH;
// Live positions never exceed the window; slot p & RING_MASK is free again
// by the time p + WINDOW_SIZE is inserted.
constexpr std::uint32_t RING_MASK = WINDOW_SIZE - 1;
constexpr std::uint32_t NIL = 0xFFFFFFFF;
constexpr unsigned HASH_BITS = 13;
constexpr std::uint32_t BUCKETS = 1u << HASH_BITS;

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;  // Only equality and hashing are taken from it: byte order does not matter.
}

inline std::uint64_t low_bytes(std::uint64_t v, std::uint32_t count) {
    return count >= 8 ? v : v & ((std::uint64_t{1} << (8 * count)) - 1);
}

// Bytes that space[a..] and space[b..] have in common, at most `cap`.
inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t cap) {
    std::uint32_t n = 0;
    while (n < cap) {
        const std::uint64_t diff = load64(a + n) ^ load64(b + n);
        if (diff != 0) {
            n += static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
            return std::min(n, cap);
        }
        n += 8;
    }
    return cap;
}

// Positions whose first `key_len` bytes hash alike, each bucket a forward
// list from its oldest member to its newest.
class level {
public:
    explicit level(std::uint32_t key_len) : key_len_(key_len) {
        head_.fill(NIL);
        tail_.fill(NIL);
    }

    std::uint32_t key_len() const { return key_len_; }

    std::uint32_t bucket(const std::uint8_t* p) const {
        const std::uint64_t a = low_bytes(load64(p), key_len_) * 0x9E3779B97F4A7C15ull;
        const std::uint64_t b =
            key_len_ > 8 ? low_bytes(load64(p + 8), key_len_ - 8) * 0xC2B2AE3D27D4EB4Full : 0;
        return static_cast<std::uint32_t>((a ^ b) >> (64 - HASH_BITS));
    }

    void insert(const std::uint8_t* space, std::uint32_t pos) {
        const std::uint32_t h = bucket(space + pos);
        next_[pos & RING_MASK] = NIL;
        if (head_[h] == NIL) {
            head_[h] = pos;
        } else {
            next_[tail_[h] & RING_MASK] = pos;
        }
        tail_[h] = pos;
    }

    // `pos` is the oldest live position, hence the head of its bucket.
    void remove(const std::uint8_t* space, std::uint32_t pos) {
        const std::uint32_t h = bucket(space + pos);
        head_[h] = next_[pos & RING_MASK];
    }

    std::uint32_t head(std::uint32_t h) const { return head_[h]; }
    std::uint32_t next(std::uint32_t pos) const { return next_[pos & RING_MASK]; }

private:
    std::uint32_t key_len_;
    std::array<std::uint32_t, BUCKETS> head_;
    std::array<std::uint32_t, BUCKETS> tail_;
    std::array<std::uint32_t, WINDOW_SIZE> next_;
};

// Key lengths of the levels. Adjacent lengths answer at once (the oldest true
// member is the answer); a gap costs a walk of the lower bucket.
constexpr std::array<std::uint32_t, 8> LEVEL_KEYS = {3, 4, 5, 6, 8, 11, 14, 18};

struct match {
    std::uint32_t length;  // 0 when no source matches MIN_MATCH bytes.
    std::uint32_t source;
};

class match_finder {
public:
    match_finder(const std::uint8_t* space, std::uint32_t end) : space_(space), end_(end) {
        for (std::uint32_t key : LEVEL_KEYS) {
            levels_.emplace_back(key);
        }
    }

    // Brings the window up to `current`: inserts every position below it and
    // drops those that are more than MAX_BACK behind.
    void advance_to(std::uint32_t current) {
        for (; inserted_ < current; ++inserted_) {
            for (level& lv : levels_) {
                if (inserted_ + lv.key_len() > end_) {
                    break;  // Too near the end to be a source of this length.
                }
                lv.insert(space_, inserted_);
            }
        }
        const std::uint32_t window_start = current > MAX_BACK ? current - MAX_BACK : 0;
        for (; removed_ < window_start; ++removed_) {
            for (level& lv : levels_) {
                lv.remove(space_, removed_);
            }
        }
    }

    match find(std::uint32_t current) const {
        const std::uint32_t lookahead_len = std::min(MAX_MATCH, end_ - current);
        if (lookahead_len < MIN_MATCH) {
            return {0, 0};
        }
        const std::uint8_t* here = space_ + current;
        // Highest level whose bucket holds a source matching its whole key.
        std::size_t top = levels_.size();
        std::uint32_t first = NIL;
        std::uint32_t first_len = 0;
        for (std::size_t j = 0; j < levels_.size(); ++j) {
            const level& lv = levels_[j];
            if (lv.key_len() > lookahead_len) {
                break;
            }
            std::uint32_t s = lv.head(lv.bucket(here));
            std::uint32_t len = 0;
            while (s != NIL && (len = match_length(space_ + s, here, lookahead_len)) < lv.key_len()) {
                s = lv.next(s);
            }
            if (s == NIL) {
                break;
            }
            top = j;
            first = s;
            first_len = len;
        }
        if (top == levels_.size()) {
            return {0, 0};
        }
        // No source reaches the next level's key, so nothing is longer than this.
        const std::uint32_t bound = top + 1 < levels_.size()
                                        ? std::min(lookahead_len, levels_[top + 1].key_len() - 1)
                                        : lookahead_len;
        match best{std::min(first_len, bound), first};
        const level& lv = levels_[top];
        for (std::uint32_t s = lv.next(first); best.length < bound && s != NIL; s = lv.next(s)) {
            // A longer match must agree at index best.length; test that byte first.
            if (space_[s + best.length] != here[best.length]) {
                continue;
            }
            const std::uint32_t len = match_length(space_ + s, here, bound);
            if (len > best.length) {
                best = {len, s};
            }
        }
        return best;
    }

private:
    const std::uint8_t* space_;
    std::uint32_t end_;
    std::vector<level> levels_;
    std::uint32_t inserted_ = 0;
    std::uint32_t removed_ = 0;
};

}  // namespace

std::uint32_t compress(std::span<const std::uint8_t> space, std::uint32_t start,
                       std::vector<std::uint8_t>& groups) {
    const auto end = static_cast<std::uint32_t>(space.size());
    std::vector<std::uint8_t> padded(space.size() + TAIL_SLACK);
    std::copy(space.begin(), space.end(), padded.begin());
    const std::uint8_t* data = padded.data();

    auto finder = std::make_unique<match_finder>(data, end);
    group_writer writer(groups);
    std::uint32_t current = start;
    while (current < end) {
        finder->advance_to(current);
        const match m = finder->find(current);
        if (m.length < MIN_MATCH) {
            writer.literal(data[current]);
            current += 1;
        } else {
            writer.reference(m.source, m.length);
            current += m.length;
        }
    }
    return current;
}

}  // namespace kerv
