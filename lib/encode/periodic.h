// Stretches where every byte equals the one `period` bytes before it: runs
// of one byte value (period 1) and short repeated patterns. Inside one that
// covers the whole window, every slot's choice is known without a search:
// an 18-byte match at the oldest position of the slot's phase.
//
// Why that is the oldest source: let the slot's 18 bytes have `period` as
// their smallest period (at most 17). Two positions of the stretch whose 18
// bytes are equal hold the same full period, so the stretch would repeat
// after their distance as well, and so would those 18 bytes; a distance
// below `period` is therefore impossible, and of the first `period`
// positions of the window only the one of the slot's own phase matches.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/positions.h"
#include "format/format.h"

namespace kerv {

// Periodic stretches shorter than this are searched slot by slot: filling
// the index again behind one costs about as much as keeping it up over this
// many positions.
inline constexpr std::uint32_t PERIODIC_MIN = 4096;

// The smallest period of the MAX_MATCH bytes at p, or MAX_MATCH when they
// repeat no shorter pattern.
inline std::uint32_t smallest_period(const std::uint8_t* p) {
    for (std::uint32_t period = 1; period < MAX_MATCH; ++period) {
        if (std::memcmp(p, p + period, MAX_MATCH - period) == 0) {
            return period;
        }
    }
    return MAX_MATCH;
}

// The first position i in [from, to) where data[i] differs from
// data[i - period], or `to` when there is none. Reads up to 15 bytes past
// `to`; requires from >= period.
inline std::uint32_t first_break(const std::uint8_t* data, std::uint32_t from, std::uint32_t to,
                                 std::uint32_t period) {
    std::uint32_t i = from;
#if defined(__SSE2__)
    for (; i < to; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - period));
        const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (equal != 0xFFFF) {
            i += static_cast<std::uint32_t>(std::countr_one(equal));
            break;
        }
    }
#else
    while (i < to && data[i] == data[i - period]) {
        ++i;
    }
#endif
    return i < to ? i : to;
}

// The last position i in [from, to) where data[i] differs from
// data[i - period], or NO_POSITION when there is none. Requires from >= period.
inline std::uint32_t last_break(const std::uint8_t* data, std::uint32_t from, std::uint32_t to,
                                std::uint32_t period) {
    std::uint32_t i = to;
#if defined(__SSE2__)
    while (i - from >= 16) {
        i -= 16;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - period));
        const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (equal != 0xFFFF) {
            return i + 15 - static_cast<std::uint32_t>(std::countl_one(equal << 16));
        }
    }
#endif
    while (i > from) {
        --i;
        if (data[i] != data[i - period]) {
            return i;
        }
    }
    return NO_POSITION;
}

// Whether the PERIODIC_MIN bytes from `at` (all of them up to `end`, and at
// least MAX_MATCH) repeat a period under MAX_MATCH: a parse standing there
// steps through them rather than search. Reads up to 15 bytes past `end`.
inline bool periodic_ahead(const std::uint8_t* data, std::uint32_t at, std::uint32_t end) {
    if (end - at < MAX_MATCH) {
        return false;
    }
    const std::uint32_t period = smallest_period(data + at);
    if (period == MAX_MATCH) {
        return false;
    }
    const std::uint32_t to = end - at < PERIODIC_MIN ? end : at + PERIODIC_MIN;
    return first_break(data, at + MAX_MATCH, to, period) == to;
}

}  // namespace kerv
