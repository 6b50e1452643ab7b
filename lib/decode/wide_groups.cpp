// The fast loop with each group that is not eight literals decoded at once in
// SSE registers. Built with SSSE3 (for its byte shuffle) where the compiler
// offers it, and taken only where the processor has it; elsewhere the
// portable loop in pullfile.cpp does all the work.
//
// The portable loop spends about 35 instructions a slot, most of them on
// finding where the slot's item lies, what kind it is, its length and its
// distance, one slot after another. Here one shuffle puts the eight items of
// a group in eight 16-bit lanes, and a handful of vector steps give every
// slot's length, its start in the output (a prefix sum) and its source; what
// is left per slot is one copy of 16 or 24 bytes.
#include "decode/fast_loop.h"

#if KERV_WIDE_GROUPS
#include <tmmintrin.h>

#include <utility>
#endif

namespace kerv::fast_loop {

#if KERV_WIDE_GROUPS
namespace {

// Where a group's item bytes are staged in the output, from the group's
// first output byte, so that a literal is read from the same base as a
// reference and a slot needs no choice of base. Past everything the group's
// own copies write, so a literal's byte is still there when its slot comes;
// the groups after it write over the staged bytes in their turn.
constexpr std::uint32_t STAGE = OUT_ROOM;
static_assert((GROUP_SLOTS - 1) * MAX_MATCH + COPY_LEN <= STAGE);
// Output room the loop needs beyond OUT_ROOM: a literal's copy starts among
// the staged item bytes and reads COPY_LEN bytes.
constexpr std::uint32_t STAGE_ROOM = MAX_GROUP_LEN - 1 + COPY_LEN;

// What a group's vector work needs of its flag byte, in one cache line, lane
// by lane (lane k for slot k):
struct group_shape {
    // Where the slot's two bytes lie among the item bytes after the flag
    // byte; a literal's second byte is 0x80, which the shuffle turns into
    // zero.
    alignas(64) std::uint8_t lanes[16];
    // All ones for a reference, zero for a literal.
    std::uint16_t is_ref[GROUP_SLOTS];
    // What the slot's length adds to its item's low four bits: MIN_MATCH
    // for a reference, and 1 for a literal, whose second byte is zero.
    std::uint16_t length_base[GROUP_SLOTS];
    // A literal's source from the group's first output byte: its byte among
    // the staged items. Zero for a reference.
    std::uint16_t literal_from[GROUP_SLOTS];
};

struct shape_table {
    group_shape shapes[256];
};

constexpr shape_table make_shapes() {
    shape_table table{};
    for (unsigned flags = 0; flags < 256; ++flags) {
        group_shape& shape = table.shapes[flags];
        unsigned at = 0;
        for (unsigned slot = 0; slot < GROUP_SLOTS; ++slot) {
            const bool literal = (flags >> slot & 1u) != 0;
            shape.lanes[2 * slot] = static_cast<std::uint8_t>(at);
            shape.lanes[2 * slot + 1] = static_cast<std::uint8_t>(literal ? 0x80 : at + 1);
            shape.is_ref[slot] = literal ? 0 : 0xFFFF;
            shape.length_base[slot] = static_cast<std::uint16_t>(literal ? 1 : MIN_MATCH);
            shape.literal_from[slot] = static_cast<std::uint16_t>(literal ? STAGE + at : 0);
            at += literal ? 1u : 2u;
        }
    }
    return table;
}

constexpr shape_table SHAPES = make_shapes();
static_assert(sizeof(group_shape) == 64);

// For each flag byte, the length of its group: the flag byte, one byte a
// literal and two a reference. (A table: without POPCNT a count of the bits
// is a call.)
struct length_table {
    std::uint8_t bytes[256];
};

constexpr length_table make_lengths() {
    length_table table{};
    for (unsigned flags = 0; flags < 256; ++flags) {
        unsigned length = 1;
        for (unsigned slot = 0; slot < GROUP_SLOTS; ++slot) {
            length += (flags >> slot & 1u) != 0 ? 1u : 2u;
        }
        table.bytes[flags] = static_cast<std::uint8_t>(length);
    }
    return table;
}

constexpr length_table GROUP_LENGTHS = make_lengths();

// Every item of a group lies in the 16 bytes after its flag byte.
static_assert(MAX_GROUP_LEN - 1 == 16);
// 16-bit lanes: position arithmetic modulo 2^16 is exact modulo the window.
static_assert(65536 % WINDOW_SIZE == 0 && WIDE_DISTANCE == 16);

inline void copy_slot(std::uint8_t* to, const std::uint8_t* from) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + WIDE_DISTANCE));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + WIDE_DISTANCE), tail);
}

inline void copy8(std::uint8_t* to, const std::uint8_t* from) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
}

inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

constexpr auto SLOTS = std::make_integer_sequence<int, GROUP_SLOTS>{};

// Copies each slot of a group to its start in the output (lane k of
// `start`, from `op`) from its source (lane k of `from`, from `op` too: a
// literal's source is its byte among the group's staged items). The starts
// leave the vector registers through memory, one store and a 16-bit load a
// slot (the empty asm keeps the compiler from turning the loads back into
// `pextrw`, two micro-ops each), the sources as two 64-bit halves that each
// slot shifts its lane out of: both through memory had fewer instructions
// (a slot of four) but ran 7 to 8% slower on text on an idle core, and both
// as 64-bit pairs 3 to 4% slower.
template <bool LongRefs, int... Slot>
[[gnu::always_inline]] inline void copy_slots(std::uint8_t* op, __m128i start, __m128i from,
                                              std::integer_sequence<int, Slot...>) {
    alignas(16) std::uint16_t starts[GROUP_SLOTS];
    _mm_store_si128(reinterpret_cast<__m128i*>(starts), start);
    asm("" : "+m"(starts));
    const std::uint64_t from_halves[2] = {
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(from)),
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(from, from)))};
    const auto copy = [&]<int S>(std::integral_constant<int, S>) {
        std::uint8_t* const to = op + starts[S];
        const std::uint8_t* const source =
            op + static_cast<std::int16_t>(
                     static_cast<std::uint16_t>(from_halves[S / 4] >> (16 * (S % 4))));
        if constexpr (LongRefs) {
            copy_slot(to, source);
        } else {
            copy16(to, source);
        }
    };
    (copy(std::integral_constant<int, Slot>{}), ...);
}

// Stores a group's item bytes at its stage. Literals read up to
// STAGE_ROOM - 2 bytes past the stage, ahead of anything written there: a
// fresh page first read is mapped to the zero page, and the write that
// follows faults a second time (a third more page faults on a new output
// buffer). Eight bytes stored at the end of that reach make every page it
// touches written first.
[[gnu::always_inline]] inline void stage(std::uint8_t* op, __m128i raw) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(op + STAGE), raw);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(op + STAGE + STAGE_ROOM - 8), raw);
}

// For a distance d below WIDE_DISTANCE, the shuffle that repeats the d
// bytes before a copy over its first 16: byte i takes byte i mod d.
struct period_table {
    alignas(16) std::uint8_t pattern[WIDE_DISTANCE][16];
    // The smallest multiple of d of at least 8: bytes 16 on repeat those
    // this far back, all among the first 16.
    std::uint8_t back[WIDE_DISTANCE];
};

constexpr period_table make_periods() {
    period_table table{};
    for (unsigned d = 1; d < WIDE_DISTANCE; ++d) {
        for (unsigned i = 0; i < 16; ++i) {
            table.pattern[d][i] = static_cast<std::uint8_t>(i % d);
        }
        table.back[d] = static_cast<std::uint8_t>((8 + d - 1) / d * d);
    }
    return table;
}

constexpr period_table PERIODS = make_periods();

// copy_slots for a group with references closer than WIDE_DISTANCE (lane k
// of `near`: the slot's distance when it is one, WIDE_DISTANCE otherwise,
// never 0), made at once: such a reference repeats the bytes before it by a
// shuffle, 16 bytes and then 8 from those just written.
template <int... Slot>
[[gnu::always_inline]] inline void copy_near_slots(std::uint8_t* op, __m128i start, __m128i from,
                                                   __m128i near,
                                                   std::integer_sequence<int, Slot...>) {
    alignas(16) std::uint16_t starts[GROUP_SLOTS];
    alignas(16) std::int16_t froms[GROUP_SLOTS];
    alignas(16) std::uint16_t nears[GROUP_SLOTS];
    _mm_store_si128(reinterpret_cast<__m128i*>(starts), start);
    _mm_store_si128(reinterpret_cast<__m128i*>(froms), from);
    _mm_store_si128(reinterpret_cast<__m128i*>(nears), near);
    const auto copy = [&]<int S>(std::integral_constant<int, S>) {
        std::uint8_t* const to = op + starts[S];
        const std::uint8_t* const source = op + froms[S];
        const unsigned d = nears[S];
        if (d < WIDE_DISTANCE) {
            const __m128i head = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(PERIODS.pattern[d])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
            copy8(to + WIDE_DISTANCE, to + WIDE_DISTANCE - PERIODS.back[d]);
        } else {
            copy_slot(to, source);
        }
    };
    (copy(std::integral_constant<int, Slot>{}), ...);
}

// The loop of wide_groups, while the history is shorter than a window when
// NearStart holds (and then a reference whose source lies outside the
// decoded bytes takes the exact copy too), or past that point otherwise.
template <bool NearStart>
place groups(place at, const std::uint8_t* in_last, const std::uint8_t* op_last,
             std::span<std::uint8_t> data) noexcept {
    const std::uint8_t* in = at.in;
    std::uint8_t* op = at.op;
    std::uint8_t* const base = data.data();
    const __m128i zero = _mm_setzero_si128();
    // A group's copies are made after the vector work of the next group:
    // each group is a chain of some 40 cycles from its flag byte to its last
    // store, and about 150 instructions, so that the processor's window held
    // little more than one group at a time and waited on that chain. The
    // vector work reads only the input, so it may run ahead of the copies;
    // the copies still run in the order of the groups.
    struct copies {
        __m128i start, from;
        std::uint8_t* op;
        bool long_refs;
    } pending{};
    bool has_pending = false;
    const auto flush = [&pending, &has_pending ]() __attribute__((always_inline)) {
        if (has_pending) {
            if (pending.long_refs) {
                copy_slots</*long_refs=*/true>(pending.op, pending.start, pending.from, SLOTS);
            } else {
                copy_slots</*long_refs=*/false>(pending.op, pending.start, pending.from, SLOTS);
            }
            has_pending = false;
        }
    };
    // In integers: op_last may lie fewer than STAGE_ROOM bytes into `data`.
    const auto op_stop = reinterpret_cast<std::uintptr_t>(op_last) - STAGE_ROOM;
    const std::uint8_t* const near_end =
        base + (WINDOW_SIZE < data.size() ? WINDOW_SIZE : data.size());
    while (in <= in_last && reinterpret_cast<std::uintptr_t>(op) <= op_stop &&
           (!NearStart || op < near_end)) {
        const unsigned flags = in[0];
        if (flags == ALL_LITERALS) {
            const auto literal_run = [](const std::uint8_t* group) {
                return (group[LITERAL_GROUP_LEN] & group[2 * LITERAL_GROUP_LEN] &
                        group[3 * LITERAL_GROUP_LEN]) == ALL_LITERALS;
            };
            flush();
            if (!literal_run(in)) {
                copy8(op, in + 1);
                in += LITERAL_GROUP_LEN;
                op += GROUP_SLOTS;
                continue;
            }
            // Runs of such groups are long in incompressible data: they take
            // a loop of their own, with nothing pending.
            do {
                for (std::uint32_t g = 0; g < LITERAL_RUN_GROUPS; ++g) {
                    copy8(op + g * GROUP_SLOTS, in + 1 + g * LITERAL_GROUP_LEN);
                }
                in += LITERAL_RUN_GROUPS * LITERAL_GROUP_LEN;
                op += LITERAL_RUN_GROUPS * GROUP_SLOTS;
            } while (in <= in_last && op <= op_last && in[0] == ALL_LITERALS && literal_run(in));
            continue;
        }
        // Lane k: slot k's item, first byte low (a literal's byte, or bits 7..0
        // of the position), second byte high.
        const group_shape& shape = SHAPES.shapes[flags];
        const auto row = [](const auto& lanes) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        };
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
        const __m128i items = _mm_shuffle_epi8(raw, row(shape.lanes));
        const __m128i is_ref = row(shape.is_ref);
        const __m128i length = _mm_add_epi16(
            _mm_and_si128(_mm_srli_epi16(items, 8), _mm_set1_epi16(0x0F)), row(shape.length_base));
        __m128i end = _mm_add_epi16(length, _mm_slli_si128(length, 2));
        end = _mm_add_epi16(end, _mm_slli_si128(end, 4));
        end = _mm_add_epi16(end, _mm_slli_si128(end, 8));
        const __m128i start = _mm_sub_epi16(end, length);
        const __m128i position =
            _mm_or_si128(_mm_and_si128(items, _mm_set1_epi16(0xFF)),
                         _mm_and_si128(_mm_srli_epi16(items, 4), _mm_set1_epi16(0xF00)));
        const auto history = static_cast<std::uint32_t>(PREFIX_LEN + (op - base));
        // (history length at the slot - position) mod 4,096, as in the portable loop.
        const __m128i distance = _mm_and_si128(
            _mm_sub_epi16(
                _mm_add_epi16(_mm_set1_epi16(static_cast<short>(history & 0xFFFF)), start),
                position),
            _mm_set1_epi16(WINDOW_SIZE - 1));
        // References closer than WIDE_DISTANCE, which one wide chunk cannot
        // copy, and those the exact copy must make: from the current end
        // itself, or (near the start) from outside the decoded bytes.
        const __m128i close =
            _mm_and_si128(is_ref, _mm_cmpeq_epi16(_mm_srli_epi16(distance, 4), zero));
        __m128i exact = _mm_cmpeq_epi16(distance, zero);
        if constexpr (NearStart) {
            // Bytes decoded before each slot, below 2^15: signed lanes compare.
            const __m128i produced =
                _mm_add_epi16(_mm_set1_epi16(static_cast<short>(op - base)), start);
            exact = _mm_or_si128(exact, _mm_cmpgt_epi16(distance, produced));
        }
        exact = _mm_and_si128(is_ref, exact);
        flush();
        if (_mm_movemask_epi8(_mm_or_si128(close, exact)) != 0) {
            if (_mm_movemask_epi8(exact) != 0) {
                const place after = mixed_group({in, op}, data);
                in = after.in;
                op = after.op;
                continue;
            }
            const __m128i from = _mm_or_si128(_mm_and_si128(is_ref, _mm_sub_epi16(start, distance)),
                                              row(shape.literal_from));
            stage(op, raw);
            copy_near_slots(op, start, from,
                            _mm_or_si128(_mm_and_si128(close, distance),
                                         _mm_andnot_si128(close, _mm_set1_epi16(WIDE_DISTANCE))),
                            SLOTS);
            in += GROUP_LENGTHS.bytes[flags];
            op += _mm_extract_epi16(end, 7);
            continue;
        }
        // Each slot's source as an offset from `op`: for a literal, its byte
        // among the staged items (its place in the group, the low half of its
        // shuffle lane). The staged bytes are read one group later, once the
        // next group's vector work is done, not right after the store (as
        // copying a literal from the output just written would be).
        pending.from = _mm_or_si128(_mm_and_si128(is_ref, _mm_sub_epi16(start, distance)),
                                    row(shape.literal_from));
        stage(op, raw);
        pending.start = start;
        pending.op = op;
        // Text rarely holds a reference of 17 or 18 bytes: a group without
        // one copies 16 bytes a slot, one load and one store.
        pending.long_refs =
            _mm_movemask_epi8(_mm_cmpgt_epi16(length, _mm_set1_epi16(WIDE_DISTANCE))) != 0;
        has_pending = true;
        in += GROUP_LENGTHS.bytes[flags];
        op += _mm_extract_epi16(end, 7);
    }
    flush();
    return {in, op};
}

}  // namespace

bool wide_groups_available() noexcept {
    static const bool available = __builtin_cpu_supports("ssse3") != 0;
    return available;
}

place wide_groups(place at, const std::uint8_t* in_last, const std::uint8_t* op_last,
                  std::span<std::uint8_t> data) noexcept {
    if (at.op - data.data() < static_cast<std::ptrdiff_t>(WINDOW_SIZE)) {
        at = groups</*NearStart=*/true>(at, in_last, op_last, data);
        if (at.op - data.data() < static_cast<std::ptrdiff_t>(WINDOW_SIZE)) {
            return at;
        }
    }
    return groups</*NearStart=*/false>(at, in_last, op_last, data);
}

#else

bool wide_groups_available() noexcept {
    return false;
}

place wide_groups(place at, const std::uint8_t*, const std::uint8_t*,
                  std::span<std::uint8_t>) noexcept {
    return at;
}

#endif

}  // namespace kerv::fast_loop
