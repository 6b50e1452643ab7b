/* kerv streaming decoder: restores a compressed file a chunk at a time, in a
 * caller-owned state of 4,124 bytes (a 4,096-byte ring and 28 more), with no
 * heap and nothing of the C library.
 *
 * This header and lib/decode/stream.c are complete on their own (C99, only
 * <stddef.h> and <stdint.h>): a firmware project copies the two files. In
 * libkerv, <kerv/kerv.h> includes this header, which is where kerv_status is
 * defined for both.
 *
 * The decoder gives kerv_unpack's answer for every input, however it is cut
 * into chunks: the same bytes, and the same status, decided in the same order
 * (no header, then truncation, then data that ends early). As with
 * kerv_unpack, no input byte past the one that restores the last byte
 * changes the answer; but the decoder takes in input up to the header's
 * packed_size, since a shorter file is truncated.
 */
#ifndef KERV_KERV_STREAM_H
#define KERV_KERV_STREAM_H

#include <stddef.h>
#include <stdint.h>

/* Marks the functions the shared library exports. */
#ifndef KERV_API
#if defined(_WIN32)
#if defined(KERV_BUILDING_SHARED)
#define KERV_API __declspec(dllexport)
#else
#define KERV_API
#endif
#elif defined(__GNUC__)
#define KERV_API __attribute__((visibility("default")))
#else
#define KERV_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kerv_status {
    KERV_OK = 0,
    KERV_INPUT_TOO_LARGE,  /* kerv_pack: src_size >= KERV_MAX_INPUT_SIZE. */
    KERV_OUTPUT_TOO_LARGE, /* kerv_pack: header and groups would reach KERV_MAX_INPUT_SIZE
                              bytes, which the header cannot count (incompressible input of
                              about 466,000 bytes or more). */
    KERV_DST_TOO_SMALL,    /* The result does not fit dst_capacity bytes. */
    KERV_NO_HEADER,        /* Fewer than 4 bytes: no sizes can be read. */
    KERV_TRUNCATED,        /* Shorter than the packed size its header declares. */
    KERV_DATA_ENDS_EARLY,  /* A flag byte or item still needed lies past the end: the header
                              declares more than the groups hold, or the file is damaged. */
    KERV_BAD_ARGUMENT,     /* A required pointer is NULL. */
    KERV_NO_MEMORY,        /* Memory (or another resource the call needed) ran out. */
    KERV_NEEDS_INPUT,      /* kerv_stream_step: every input byte given is taken in; more
                              are needed, or kerv_stream_finish. */
    KERV_NEEDS_OUTPUT      /* kerv_stream_step: the output room is full; more is needed. */
} kerv_status;

/* The ring's size: a reference's 12-bit position is an index into it. */
#define KERV_STREAM_RING_SIZE 4096

/* A decoder's whole state. The caller owns it (on the stack, static, in a
 * struct of its own) and reads total_in and total_out; every other member is
 * the decoder's, to be set by kerv_stream_init alone. It holds no pointer, so
 * a copy of it is a copy of the decoder. */
typedef struct kerv_stream {
    uint32_t total_in;  /* Input bytes taken in so far. */
    uint32_t total_out; /* Bytes restored so far; the header's orig_size at the end. */

    uint32_t orig_size;   /* While the header is read: its bytes so far. */
    uint32_t packed_size; /* Input taken in before KERV_OK: a shorter file is truncated. */
    uint16_t flags;       /* The group's flag bits not yet used, above a stop bit. */
    uint16_t copy_from;   /* Ring slot the reference copies next; bit 12: 0xFF fill. */
    uint8_t phase;
    uint8_t first;      /* A reference's first byte, while the second is awaited. */
    uint8_t copy_left;  /* Bytes of the reference still to restore. */
    uint8_t input_ends; /* kerv_stream_finish was called. */
    uint8_t result;     /* The final status, once there is one. */
    /* The last 4,096 bytes of the position space (4,078 zero bytes, then the
     * restored data), each at its position modulo 4,096. */
    uint8_t ring[KERV_STREAM_RING_SIZE];
} kerv_stream;

/* Readies *stream for a new file: nothing taken in, nothing restored. Call
 * it before the first step; calling it again starts over. NULL is allowed
 * and does nothing. */
KERV_API void kerv_stream_init(kerv_stream* stream);

/* Says that no input follows the bytes still waiting in the next steps'
 * *next_in: once those are taken in, a decoder that needs more ends with
 * KERV_NO_HEADER, KERV_TRUNCATED or KERV_DATA_ENDS_EARLY, as kerv_unpack would
 * on the input given. NULL is allowed and does nothing. */
KERV_API void kerv_stream_finish(kerv_stream* stream);

/* Takes in bytes from *next_in (at most *avail_in) and restores bytes to
 * *next_out (at most *avail_out), moving each pointer past the bytes taken in
 * or restored and lowering its count by as many; total_in and total_out grow
 * by the same. Any amount of each, down to 0 bytes, may be given.
 * Returns:
 *   KERV_BAD_ARGUMENT     a pointer argument is NULL, or *next_in (*next_out)
 *                         is NULL while *avail_in (*avail_out) is above 0;
 *                         nothing is changed;
 *   KERV_NEEDS_INPUT      all of *avail_in is taken in and more input is
 *                         needed (or kerv_stream_finish, to end the file);
 *   KERV_NEEDS_OUTPUT     *avail_out is 0 and bytes are still to be restored;
 *   KERV_OK               the file is done: total_out is the header's
 *                         orig_size, and total_in its length as far as
 *                         kerv_unpack needs it (at least the header's
 *                         packed_size); nothing more is taken in;
 *   KERV_NO_HEADER, KERV_TRUNCATED, KERV_DATA_ENDS_EARLY
 *                         the input ended (kerv_stream_finish) where
 *                         kerv_unpack gives this status; the bytes restored
 *                         so far are then of no use.
 * Once it returns KERV_OK, KERV_NO_HEADER, KERV_TRUNCATED or
 * KERV_DATA_ENDS_EARLY, every later step returns the same and takes nothing.
 * Output room past the bytes restored may be overwritten, but no byte is
 * written past the header's orig_size-th one.
 * Costs: linear in the bytes taken in and restored; no allocation, no I/O;
 * a small fixed stack (48 bytes on Cortex-M0, tests/board/run.sh). */
KERV_API kerv_status kerv_stream_step(kerv_stream* stream, const uint8_t** next_in,
                                      size_t* avail_in, uint8_t** next_out, size_t* avail_out);

#ifdef __cplusplus
}
#endif

#endif /* KERV_KERV_STREAM_H */
