#include "decode/pullfile.h"

#include <cstring>

#include "decode/fast_loop.h"
#include "format/format.h"
#include "format/reference.h"

namespace kerv {
namespace {

using namespace fast_loop;

// What a read outside the history yields: the end-of-stream value a byte
// read gives, cut to 8 bits.
constexpr std::uint8_t OUTSIDE = 0xFF;

inline std::uint32_t ref_position(const std::uint8_t* item) {
    return reference_position(item[0], item[1]);
}

inline std::uint32_t ref_length(const std::uint8_t* item) {
    return reference_length(item[1]);
}

inline void copy8(std::uint8_t* to, const std::uint8_t* from) {
    std::uint64_t chunk;
    std::memcpy(&chunk, from, sizeof chunk);
    std::memcpy(to, &chunk, sizeof chunk);
}

inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t chunk[16];
    std::memcpy(chunk, from, sizeof chunk);
    std::memcpy(to, chunk, sizeof chunk);
}

struct cursor {
    std::size_t in;          // Offset in the file of the next byte to read.
    std::uint32_t produced;  // Bytes decoded so far.
};

// Decodes one group, or the part of it needed to reach data.size(), with
// every bound checked.
unpack_status exact_group(std::span<const std::uint8_t> file, std::span<std::uint8_t> data,
                          cursor& at) {
    const std::size_t end = file.size();
    if (at.in >= end) {
        return unpack_status::data_ends_early;
    }
    unsigned flags = file[at.in++];
    for (std::uint32_t slot = 0; slot < GROUP_SLOTS && at.produced < data.size();
         ++slot, flags >>= 1) {
        if ((flags & 1u) != 0) {
            if (at.in >= end) {
                return unpack_status::data_ends_early;
            }
            data[at.produced++] = file[at.in++];
        } else {
            if (end - at.in < 2) {
                return unpack_status::data_ends_early;
            }
            at.produced += copyref(file.data() + at.in, data, at.produced);
            at.in += 2;
        }
    }
    return unpack_status::ok;
}

// Decodes the eight slots of a group that is not eight literals: `flags` is
// its flag byte and `in` points just past it. Needs IN_ROOM input bytes from
// the flag byte and OUT_ROOM output bytes from `op`; while the history is
// shorter than a window, NearStart must hold.
//
// Whether a slot holds a literal is as good as random in most data, and a
// mispredicted branch costs more than a slot's work, so both kinds take the
// same path and the kind only selects values: every slot writes COPY_LEN
// bytes, from the input for a literal and from `distance` bytes back for a
// reference. A chunk reads only bytes that are final when the distance is
// WIDE_DISTANCE or more; references with a shorter distance, or with a source
// outside the decoded bytes, are rare and branch to an exact copy. Sources
// outside the decoded bytes exist only while the history is shorter than a
// window (NearStart); past that only the distance is tested.
template <bool NearStart>
inline void mixed_slots(unsigned flags, const std::uint8_t*& in_ref, std::uint8_t*& op_ref,
                        std::span<std::uint8_t> data) {
    const std::uint8_t* in = in_ref;
    std::uint8_t* op = op_ref;
    std::uint8_t* const base = data.data();
    for (std::uint32_t slot = 0; slot < GROUP_SLOTS; ++slot, flags >>= 1) {
        const std::uint32_t literal = flags & 1u;
        const std::uint32_t literal_mask = 0u - literal;
        const auto produced = static_cast<std::uint32_t>(op - base);
        // The block arithmetic of copyref, folded: the source is the one
        // offset 0 to 4,095 back whose low 12 bits are the position, so the
        // distance is (history length - position) mod 4,096. Unsigned
        // wrap-around is harmless here because 2^32 is a multiple of 4,096.
        const std::uint32_t distance =
            (PREFIX_LEN + produced - ref_position(in)) & (WINDOW_SIZE - 1);
        // Selected by masks, not by `literal ? :`: a compiler turns that into
        // a branch on the kind, which mispredicts on every other slot of text
        // (and which a benchmark that decodes one small file over and over
        // hides, as the predictor learns the file).
        const std::uint32_t length = 1 + ((ref_length(in) - 1) & ~literal_mask);
        std::uint32_t awkward = static_cast<std::uint32_t>(distance < WIDE_DISTANCE);
        if constexpr (NearStart) {
            awkward |= static_cast<std::uint32_t>(distance > produced);
        }
        if ((awkward & ~literal_mask) != 0) {
            if (distance == 0 || distance > produced) {
                // The source is the end itself or lies in (or before) the prefix.
                copyref(in, data, produced);
            } else {
                // A short period: the run repeats the last `distance` bytes.
                const std::uint8_t* from = op - distance;
                for (std::uint32_t i = 0; i < length; ++i) {
                    op[i] = from[i];
                }
            }
        } else {
            // In integers: for a literal, op - distance may lie before the buffer.
            const std::uintptr_t source = reinterpret_cast<std::uintptr_t>(op) - distance;
            const std::uintptr_t pick =
                (reinterpret_cast<std::uintptr_t>(in) ^ source) & (std::uintptr_t{0} - literal);
            const auto* from = reinterpret_cast<const std::uint8_t*>(source ^ pick);
            copy16(op, from);
            copy8(op + WIDE_DISTANCE, from + WIDE_DISTANCE);
        }
        op += length;
        in += 2 - literal;
    }
    in_ref = in;
    op_ref = op;
}

// Decodes whole groups while IN_ROOM input bytes and OUT_ROOM output bytes
// remain, and while the history is shorter than a window when NearStart
// holds; moves `at` past them.
template <bool NearStart>
void fast_groups(std::span<const std::uint8_t> file, std::span<std::uint8_t> data, cursor& at) {
    const std::uint8_t* in = file.data() + at.in;
    const std::uint8_t* const in_last = file.data() + file.size() - IN_ROOM;
    std::uint8_t* const base = data.data();
    std::uint8_t* op = base + at.produced;
    std::uint8_t* const op_last = base + data.size() - OUT_ROOM;
    std::uint8_t* const op_near_end =
        base + (WINDOW_SIZE < data.size() ? WINDOW_SIZE : data.size());
    while (in <= in_last && op <= op_last && (!NearStart || op < op_near_end)) {
        if ((in[0] & in[LITERAL_GROUP_LEN] & in[2 * LITERAL_GROUP_LEN] &
             in[3 * LITERAL_GROUP_LEN]) == ALL_LITERALS) {
            for (std::uint32_t g = 0; g < LITERAL_RUN_GROUPS; ++g) {
                copy8(op + g * GROUP_SLOTS, in + 1 + g * LITERAL_GROUP_LEN);
            }
            in += LITERAL_RUN_GROUPS * LITERAL_GROUP_LEN;
            op += LITERAL_RUN_GROUPS * GROUP_SLOTS;
            continue;
        }
        const unsigned flags = *in++;
        if (flags == ALL_LITERALS) {
            copy8(op, in);
            in += GROUP_SLOTS;
            op += GROUP_SLOTS;
            continue;
        }
        mixed_slots<NearStart>(flags, in, op, data);
    }
    at.in = static_cast<std::size_t>(in - file.data());
    at.produced = static_cast<std::uint32_t>(op - base);
}

// Past the first window, the loop that decodes a group at once, where the
// processor has it.
void wide_groups_at(std::span<const std::uint8_t> file, std::span<std::uint8_t> data, cursor& at) {
    const place end = wide_groups({file.data() + at.in, data.data() + at.produced},
                                  file.data() + file.size() - IN_ROOM,
                                  data.data() + data.size() - OUT_ROOM, data);
    at.in = static_cast<std::size_t>(end.in - file.data());
    at.produced = static_cast<std::uint32_t>(end.op - data.data());
}

// Which loops a decode may use before the exact one finishes it.
enum class loops { portable, fastest };

template <loops Loops>
unpack_status decode(std::span<const std::uint8_t> file, std::uint32_t start,
                     std::uint32_t packed_size, std::uint32_t orig_size,
                     std::span<std::uint8_t> out) {
    if (file.size() < packed_size) {
        return unpack_status::truncated;
    }
    if (out.size() < orig_size) {
        return unpack_status::buffer_too_small;
    }
    const std::span<std::uint8_t> data = out.first(orig_size);
    cursor at{start, 0};
    if (start <= file.size() && file.size() - start >= IN_ROOM && orig_size >= OUT_ROOM) {
        if (Loops == loops::fastest && wide_groups_available()) {
            wide_groups_at(file, data, at);
        }
        fast_groups</*NearStart=*/true>(file, data, at);
        fast_groups</*NearStart=*/false>(file, data, at);
    }
    while (at.produced < orig_size) {
        const unpack_status status = exact_group(file, data, at);
        if (status != unpack_status::ok) {
            return status;
        }
    }
    return unpack_status::ok;
}

}  // namespace

fast_loop::place fast_loop::mixed_group(place at, std::span<std::uint8_t> data) noexcept {
    const unsigned flags = *at.in++;
    // The test for sources outside the decoded bytes costs little beside the
    // exact copies that send a group here, and lets one function serve both
    // halves of the loop.
    mixed_slots</*NearStart=*/true>(flags, at.in, at.op, data);
    return at;
}

std::uint32_t copyref(const std::uint8_t* item, std::span<std::uint8_t> data,
                      std::uint32_t produced) noexcept {
    const std::uint32_t position = ref_position(item);
    const std::uint32_t history_length = PREFIX_LEN + produced;
    // The position placed in the 4,096-byte block in which the history ends,
    // or in the block before when that lies beyond the end. While the history
    // is shorter than 4,096 bytes the subtraction can wrap below 0; the
    // distance below then wraps back to the true one, 4,079 to 4,095.
    std::uint32_t source = position + (history_length & ~(WINDOW_SIZE - 1));
    if (source > history_length) {
        source -= WINDOW_SIZE;
    }
    const std::uint32_t distance = history_length - source;  // 0 to 4,095

    const auto room = static_cast<std::uint32_t>(data.size() - produced);
    const std::uint32_t count = ref_length(item) < room ? ref_length(item) : room;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The history has grown by i bytes; byte i is read `distance` back.
        const std::uint32_t here = produced + i;
        std::uint8_t byte;
        if (distance == 0) {
            byte = OUTSIDE;  // The current end: nothing there yet.
        } else if (here >= distance) {
            byte = data[here - distance];
        } else if (here + PREFIX_LEN >= distance) {
            byte = 0;  // The prefix.
        } else {
            byte = OUTSIDE;  // Before offset 0.
        }
        data[here] = byte;
    }
    return count;
}

unpack_status pullfile(std::span<const std::uint8_t> file, std::uint32_t start,
                       std::uint32_t packed_size, std::uint32_t orig_size,
                       std::span<std::uint8_t> out) noexcept {
    return decode<loops::fastest>(file, start, packed_size, orig_size, out);
}

unpack_status pullfile_portable(std::span<const std::uint8_t> file, std::uint32_t start,
                                std::uint32_t packed_size, std::uint32_t orig_size,
                                std::span<std::uint8_t> out) noexcept {
    return decode<loops::portable>(file, start, packed_size, orig_size, out);
}

}  // namespace kerv
