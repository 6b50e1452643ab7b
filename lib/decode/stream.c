/* The streaming decoder of kerv_stream.h, in C99 with nothing of the C
 * library, so that firmware can take this file and its header alone.
 *
 * The ring holds the last 4,096 bytes of the position space, each at its
 * position modulo 4,096. A reference's 12-bit position is therefore its
 * source's slot, and the copy reads the ring from there a byte at a time, as
 * the history grows behind it, which is what repeats an overlapping run.
 *
 * kerv_unpack's reading of bytes from outside the history falls out of the
 * ring's first contents. Slots 0 to 4,077 hold the zero prefix. Slots 4,078
 * to 4,095 stand for the positions just before the prefix, -18 to -1, and
 * hold 0xFF: a reference reaches at most 4,095 back, so while those slots
 * can still be read as such positions, the data has not yet overwritten
 * them. Only a source at the current end itself (the slot about to be
 * written) has no byte in the ring: such a reference is all 0xFF.
 *
 * Each byte is taken in and each byte restored by one small state machine,
 * which stops wherever the input or the output room runs out. With
 * KERV_STREAM_FAST (GCC or Clang), whole groups are decoded at once while
 * both have room for one, as kerv_unpack's fast loop does, straight into the
 * caller's output; the ring catches up when that loop stops.
 */
#include "kerv_stream.h"

/* The format's numbers, which lib/format/format.h holds for the C++ code:
 * this file includes nothing of the library's, and the tests hold its every
 * answer to kerv_unpack's. */
#define SLOT_MASK (KERV_STREAM_RING_SIZE - 1u)
#define PREFIX_LEN 4078u
#define MIN_MATCH 3u
#define HEADER_LEN 8u
#define SIZE_FIELDS_LEN 4u
#define UNIT_LEN 8u
#define GROUP_SLOTS 8u
/* What a read outside the history yields. */
#define OUTSIDE 0xFFu
/* In copy_from: the reference is a run of OUTSIDE bytes. */
#define FILL_OUTSIDE 0x1000u
/* A flag byte's bits sit above this stop bit; the group is used up when
 * only it is left. */
#define FLAGS_STOP 0x100u

enum phase {
    READ_HEADER,   /* The two size fields. */
    SKIP_RESERVED, /* Header bytes 4 to 7, never read. */
    READ_FLAGS,
    READ_ITEM,
    READ_SECOND, /* A reference's second byte. */
    COPY,        /* A reference's bytes, from the ring. */
    SKIP_REST,   /* All restored: input up to packed_size, taken in but not read. */
    FINISHED     /* `result` holds the answer. */
};

void kerv_stream_init(kerv_stream* stream) {
    uint32_t slot;
    if (stream == NULL) {
        return;
    }
    stream->total_in = 0;
    stream->total_out = 0;
    stream->orig_size = 0;
    stream->packed_size = 0;
    stream->flags = FLAGS_STOP;
    stream->copy_from = 0;
    stream->phase = READ_HEADER;
    stream->first = 0;
    stream->copy_left = 0;
    stream->input_ends = 0;
    stream->result = KERV_OK;
    for (slot = 0; slot < PREFIX_LEN; ++slot) {
        stream->ring[slot] = 0;
    }
    for (; slot < KERV_STREAM_RING_SIZE; ++slot) {
        stream->ring[slot] = OUTSIDE;
    }
}

void kerv_stream_finish(kerv_stream* stream) {
    if (stream != NULL) {
        stream->input_ends = 1;
    }
}

#if defined(KERV_STREAM_FAST)
#if !defined(__GNUC__)
#error "KERV_STREAM_FAST needs GCC or Clang (__builtin_memcpy)"
#endif

/* The fast loop's margins, those of kerv_unpack's (lib/decode/fast_loop.h):
 * every slot writes COPY_LEN bytes, from the input for a literal (only its
 * first byte counts) or from the source; what lands past the item is
 * rewritten by the next ones. A group starts only with FAST_IN_ROOM input
 * bytes, FAST_OUT_ROOM bytes of room and as many still to restore, so no
 * byte is read past the one that restores the last, and none written past
 * it. */
#define COPY_LEN 24u
#define WIDE_DISTANCE 16u
#define FAST_IN_ROOM (1u + GROUP_SLOTS * 2u + COPY_LEN)
#define FAST_OUT_ROOM (GROUP_SLOTS * 18u + COPY_LEN)
#define ALL_LITERALS 0xFFu

static void copy8(uint8_t* to, const uint8_t* from) {
    uint64_t chunk;
    __builtin_memcpy(&chunk, from, sizeof chunk);
    __builtin_memcpy(to, &chunk, sizeof chunk);
}

static void copy24(uint8_t* to, const uint8_t* from) {
    uint8_t chunk[16];
    __builtin_memcpy(chunk, from, sizeof chunk);
    __builtin_memcpy(to, chunk, sizeof chunk);
    copy8(to + 16, from + 16);
}

/* A reference the wide copy cannot take: a short period, a source at the
 * current end, or one before `start`, in the ring. */
static void exact_reference(const kerv_stream* stream, uint8_t* op, const uint8_t* start,
                            uint32_t distance, uint32_t position, uint32_t length) {
    const uint32_t written = (uint32_t)(op - start);
    uint32_t i;
    for (i = 0; i < length; ++i) {
        const uint32_t here = written + i;
        if (distance == 0) {
            op[i] = OUTSIDE;
        } else if (here >= distance) {
            op[i] = start[here - distance];
        } else {
            op[i] = stream->ring[(position + i) & SLOT_MASK];
        }
    }
}

/* Decodes whole groups from `*in` into `*op` while the margins allow, and
 * then copies the last 4,096 bytes restored into the ring. Requires the
 * decoder between groups and the margins for the first group. */
static void fast_groups(kerv_stream* stream, const uint8_t** in_at, size_t* in_left,
                        uint8_t** op_at, size_t* out_left) {
    const uint8_t* in = *in_at;
    const uint8_t* const in_first = in;
    const uint8_t* const in_last = in + (*in_left - FAST_IN_ROOM);
    uint8_t* const start = *op_at;
    uint8_t* op = start;
    const uint32_t to_restore = stream->orig_size - stream->total_out;
    const size_t room = *out_left < to_restore ? *out_left : to_restore;
    uint8_t* const op_last = start + (room - FAST_OUT_ROOM);
    /* The history's length when `start` is written. */
    const uint32_t base = PREFIX_LEN + stream->total_out;
    uint32_t written;
    uint32_t keep;
    uint32_t slot;

    while (in <= in_last && op <= op_last) {
        uint32_t flags = *in++;
        uint32_t i;
        if (flags == ALL_LITERALS) {
            copy8(op, in);
            in += GROUP_SLOTS;
            op += GROUP_SLOTS;
            continue;
        }
        /* Both kinds take one path and the kind selects values, as in
         * kerv_unpack: whether a slot is a literal is close to random. */
        for (i = 0; i < GROUP_SLOTS; ++i, flags >>= 1) {
            const uint32_t literal = flags & 1u;
            const uint32_t literal_mask = 0u - literal;
            const uint32_t here = (uint32_t)(op - start);
            const uint32_t position = in[0] | ((uint32_t)(in[1] & 0xF0u) << 4);
            const uint32_t distance = (base + here - position) & SLOT_MASK;
            const uint32_t length = 1u + (((in[1] & 0x0Fu) + MIN_MATCH - 1u) & ~literal_mask);
            const uint32_t awkward =
                (uint32_t)(distance < WIDE_DISTANCE) | (uint32_t)(distance > here);
            if ((awkward & ~literal_mask) != 0) {
                if (distance >= here + length && position + COPY_LEN <= KERV_STREAM_RING_SIZE) {
                    /* All of the source lies before `start`, in one piece of
                     * the ring: the common case in the first 4 KiB of each
                     * call, which small chunks make most of the work. */
                    copy24(op, stream->ring + position);
                } else {
                    exact_reference(stream, op, start, distance, position, length);
                }
            } else {
                /* In integers: for a literal, op - distance may lie before
                 * the output. */
                const uintptr_t source = (uintptr_t)op - distance;
                const uintptr_t pick =
                    ((uintptr_t)in ^ source) & (uintptr_t)(0u - (uintptr_t)literal);
                copy24(op, (const uint8_t*)(source ^ pick));
            }
            op += length;
            in += 2u - literal;
        }
    }

    written = (uint32_t)(op - start);
    keep = written < KERV_STREAM_RING_SIZE ? written : KERV_STREAM_RING_SIZE;
    slot = (base + written - keep) & SLOT_MASK;
    if (slot + keep <= KERV_STREAM_RING_SIZE) {
        __builtin_memcpy(stream->ring + slot, op - keep, keep);
    } else {
        const uint32_t first_part = KERV_STREAM_RING_SIZE - slot;
        __builtin_memcpy(stream->ring + slot, op - keep, first_part);
        __builtin_memcpy(stream->ring, op - keep + first_part, keep - first_part);
    }
    stream->total_out += written;
    stream->total_in += (uint32_t)(in - in_first);
    *in_left -= (size_t)(in - in_first);
    *out_left -= written;
    *in_at = in;
    *op_at = op;
}
#endif /* KERV_STREAM_FAST */

kerv_status kerv_stream_step(kerv_stream* stream, const uint8_t** next_in, size_t* avail_in,
                             uint8_t** next_out, size_t* avail_out) {
    const uint8_t* in;
    uint8_t* out;
    size_t in_left;
    size_t out_left;
    kerv_status status;
    if (stream == NULL || next_in == NULL || avail_in == NULL || next_out == NULL ||
        avail_out == NULL || (*next_in == NULL && *avail_in != 0) ||
        (*next_out == NULL && *avail_out != 0)) {
        return KERV_BAD_ARGUMENT;
    }
    in = *next_in;
    out = *next_out;
    in_left = *avail_in;
    out_left = *avail_out;

    for (;;) {
        uint32_t byte;
        switch (stream->phase) {
            case READ_HEADER:
                if (in_left == 0) {
                    goto starved;
                }
                stream->orig_size = stream->orig_size << 8 | *in++;
                --in_left;
                if (++stream->total_in == SIZE_FIELDS_LEN) {
                    /* Two big-endian counts of 8-byte units. */
                    stream->packed_size = (stream->orig_size & 0xFFFFu) * UNIT_LEN;
                    stream->orig_size = (stream->orig_size >> 16) * UNIT_LEN;
                    /* Nothing to restore: the groups are never looked at. */
                    stream->phase = (uint8_t)(stream->orig_size == 0 ? SKIP_REST : SKIP_RESERVED);
                }
                break;

            case SKIP_RESERVED:
            case SKIP_REST: {
                const uint32_t until =
                    stream->phase == SKIP_RESERVED ? HEADER_LEN : stream->packed_size;
                size_t count;
                if (stream->total_in >= until) {
                    if (stream->phase == SKIP_RESERVED) {
                        stream->phase = READ_FLAGS;
                        break;
                    }
                    stream->phase = FINISHED;
                    stream->result = KERV_OK;
                    break;
                }
                if (in_left == 0) {
                    goto starved;
                }
                count = until - stream->total_in;
                if (count > in_left) {
                    count = in_left;
                }
                in += count;
                in_left -= count;
                stream->total_in += (uint32_t)count;
                break;
            }

            case READ_FLAGS:
#if defined(KERV_STREAM_FAST)
                if (in_left >= FAST_IN_ROOM && out_left >= FAST_OUT_ROOM &&
                    stream->orig_size - stream->total_out >= FAST_OUT_ROOM) {
                    fast_groups(stream, &in, &in_left, &out, &out_left);
                }
#endif
                if (in_left == 0) {
                    goto starved;
                }
                stream->flags = (uint16_t)(FLAGS_STOP | *in++);
                --in_left;
                ++stream->total_in;
                stream->phase = READ_ITEM;
                break;

            case READ_ITEM:
                if (stream->flags == 1) {
                    stream->phase = READ_FLAGS;
                    break;
                }
                if (in_left == 0) {
                    goto starved;
                }
                if ((stream->flags & 1u) == 0) {
                    stream->first = *in++;
                    --in_left;
                    ++stream->total_in;
                    stream->flags >>= 1;
                    stream->phase = READ_SECOND;
                    break;
                }
                if (out_left == 0) {
                    goto full;
                }
                byte = *in++;
                --in_left;
                ++stream->total_in;
                stream->flags >>= 1;
                goto restore;

            case READ_SECOND: {
                uint32_t length;
                uint32_t position;
                uint32_t to_restore = stream->orig_size - stream->total_out;
                if (in_left == 0) {
                    goto starved;
                }
                byte = *in++;
                --in_left;
                ++stream->total_in;
                position = stream->first | (byte & 0xF0u) << 4;
                length = (byte & 0x0Fu) + MIN_MATCH;
                stream->copy_left = (uint8_t)(length < to_restore ? length : to_restore);
                stream->copy_from =
                    (uint16_t)(position == ((PREFIX_LEN + stream->total_out) & SLOT_MASK)
                                   ? FILL_OUTSIDE
                                   : position);
                stream->phase = COPY;
                break;
            }

            case COPY:
                if (stream->copy_left == 0) {
                    stream->phase = READ_ITEM;
                    break;
                }
                if (out_left == 0) {
                    goto full;
                }
                --stream->copy_left;
                if (stream->copy_from == FILL_OUTSIDE) {
                    byte = OUTSIDE;
                } else {
                    byte = stream->ring[stream->copy_from];
                    stream->copy_from = (uint16_t)((stream->copy_from + 1u) & SLOT_MASK);
                }
                goto restore;

            default: /* FINISHED */
                status = (kerv_status)stream->result;
                goto leave;
        }
        continue;

    restore:
        /* One byte for the output and the ring, then, after the last,
         * the rest of the input up to packed_size. */
        stream->ring[(PREFIX_LEN + stream->total_out) & SLOT_MASK] = (uint8_t)byte;
        *out++ = (uint8_t)byte;
        --out_left;
        if (++stream->total_out == stream->orig_size) {
            stream->phase = SKIP_REST;
        }
    }

starved:
    if (!stream->input_ends) {
        status = KERV_NEEDS_INPUT;
        goto leave;
    }
    /* kerv_unpack's checks, in its order, on the whole input. */
    if (stream->total_in < SIZE_FIELDS_LEN) {
        status = KERV_NO_HEADER;
    } else if (stream->total_in < stream->packed_size) {
        status = KERV_TRUNCATED;
    } else {
        status = KERV_DATA_ENDS_EARLY;
    }
    stream->phase = FINISHED;
    stream->result = (uint8_t)status;
    goto leave;

full:
    status = KERV_NEEDS_OUTPUT;

leave:
    *next_in = in;
    *next_out = out;
    *avail_in = in_left;
    *avail_out = out_left;
    return status;
}
