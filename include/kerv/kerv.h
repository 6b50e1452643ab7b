/* kerv: pack data into the Kerv compressed file format and unpack it again.
 *
 * The C interface (C99; also usable from C++ and from any language's foreign
 * function interface). C++ callers may prefer <kerv/kerv.hpp>, a layer over
 * the same code.
 *
 * The format (docs/FORMAT.md): an 8-byte header counting 8-byte units, groups
 * of a flag byte and up to eight items (literal bytes or 2-byte references
 * into a 4,096-byte window that starts as 4,078 zero bytes), and padding to a
 * multiple of 4 bytes. Every byte kerv_pack writes is fixed: it is the output
 * of an exhaustive longest-match, oldest-source search. The header counts
 * whole 8-byte units, so the last src_size % 8 bytes of an input are never
 * restored.
 *
 * Common rules for every function below:
 *   - A pointer to bytes may be NULL only where its size is 0.
 *   - Input and output buffers must not overlap.
 *   - No function keeps a pointer it was given after it returns, does I/O,
 *     or lets a C++ exception out.
 *   - Every function may be called from several threads at once on
 *     different buffers.
 */
#ifndef KERV_KERV_H
#define KERV_KERV_H

#include <stddef.h>
#include <stdint.h>

/* kerv_status, KERV_API and the streaming decoder (kerv_stream_init,
 * kerv_stream_step, kerv_stream_finish). */
#include "kerv_stream.h"

#define KERV_VERSION_MAJOR 2
#define KERV_VERSION_MINOR 1
#define KERV_VERSION_PATCH 0

/* Inputs of this many bytes or more cannot be described by the header. */
#define KERV_MAX_INPUT_SIZE 524288u

#ifdef __cplusplus
extern "C" {
#endif

/* The two size fields of a header, and the byte counts they stand for. */
typedef struct kerv_header {
    uint16_t orig_units;   /* Unpacked size in 8-byte units (rounded down). */
    uint16_t packed_units; /* Header plus groups in 8-byte units (rounded down). */
    uint32_t orig_size;    /* orig_units * 8: exactly the bytes kerv_unpack restores. */
    uint32_t packed_size;  /* packed_units * 8: the file is at least this long. */
} kerv_header;

/* Helper threads that the caller owns (kerv_thread_pool_create), so that a
 * program that packs many inputs starts its threads once. */
typedef struct kerv_thread_pool kerv_thread_pool;

/* How kerv_pack may run. Zero-initialise it ({0}) for the default: the
 * calling thread alone, no thread started. The bytes written never depend
 * on these options. */
typedef struct kerv_pack_options {
    /* Threads in all, the calling thread included; 0 or 1: the calling
     * thread alone. Threads are capped by kerv_usable_cpus() and by what the
     * input's size can keep busy, so asking for more than there are is
     * safe, and small inputs never start one (the caps' values are in the
     * library's tuning file, lib/encode/thread_caps.h). */
    unsigned threads;
    /* Where helpers come from (no more than it holds); NULL: they are
     * started for the call, only once the data parsed so far shows that
     * they would save time, and joined before kerv_pack returns. */
    kerv_thread_pool* pool;
} kerv_pack_options;

/* The largest file kerv_pack writes for n input bytes (header, every byte a
 * literal, padding; at most KERV_MAX_INPUT_SIZE), or 0 where n >=
 * KERV_MAX_INPUT_SIZE and no file can be written. A dst_capacity of this
 * many bytes never gives KERV_DST_TOO_SMALL. Costs: constant time. */
KERV_API size_t kerv_pack_bound(size_t n);

/* Compresses src[0, src_size) into a whole compressed file (header, groups,
 * padding) at dst, byte for byte what Kervcomp writes.
 * options: NULL is the default (the calling thread alone).
 * Once kerv_pack returns, no thread it started is left, and no thread reads
 * src; only a pool's threads stay.
 * Returns, checked in this order:
 *   KERV_BAD_ARGUMENT     dst_size is NULL, or src or dst is NULL with a size
 *                         above 0;
 *   KERV_INPUT_TOO_LARGE  src_size >= KERV_MAX_INPUT_SIZE;
 *   KERV_NO_MEMORY        an allocation failed while the file was made;
 *   KERV_OUTPUT_TOO_LARGE the header cannot count the file's groups;
 *   KERV_DST_TOO_SMALL    the file is longer than dst_capacity;
 *   KERV_OK               dst[0, *dst_size) holds the file.
 * On every status but KERV_OK, *dst_size (if dst_size is not NULL) is 0 and
 * dst[0, dst_capacity) holds unspecified bytes. Nothing at or past
 * dst[dst_capacity] is ever written.
 * Costs: linear time in src_size; on the calling thread alone, about
 * 2.1 x src_size bytes of heap plus 0.7 MiB of tables, all freed before it
 * returns; each helper adds about 0.8 MiB (its own tables, and a copy of
 * the stretch of the data it parses). */
KERV_API kerv_status kerv_pack(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                               size_t* dst_size, const kerv_pack_options* options);

/* Decodes the whole compressed file src[0, src_size) into dst.
 * Returns, checked in this order:
 *   KERV_BAD_ARGUMENT     dst_size is NULL, or src or dst is NULL with a size
 *                         above 0;
 *   KERV_NO_HEADER        src_size < 4;
 *   KERV_TRUNCATED        src_size is below the header's packed_size;
 *   KERV_DST_TOO_SMALL    dst_capacity is below the header's orig_size
 *                         (kerv_read_header gives it); nothing is decoded;
 *   KERV_DATA_ENDS_EARLY  a flag byte or item still needed lies past the end;
 *   KERV_OK               dst[0, *dst_size) holds the restored bytes, and
 *                         *dst_size is the header's orig_size.
 * On every status but KERV_OK, *dst_size (if dst_size is not NULL) is 0 and
 * dst[0, dst_capacity) holds unspecified bytes. Nothing at or past
 * dst[orig_size] is ever written, and no byte of src after the point where
 * orig_size bytes are restored is read.
 * References that no encoder writes (a source before the start of the window
 * or at the current end) take 0xFF for each byte from outside the history.
 * Costs: linear in orig_size; allocates nothing. */
KERV_API kerv_status kerv_unpack(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                 size_t* dst_size);

/* Reads the header at the start of src into *header.
 * Returns KERV_BAD_ARGUMENT when header is NULL or src is NULL with
 * src_size above 0, KERV_NO_HEADER when src_size < 4, and KERV_OK otherwise.
 * *header is written on KERV_OK only. Nothing else is checked: the format has
 * no signature, so any 4 bytes read as a header. */
KERV_API kerv_status kerv_read_header(const void* src, size_t src_size, kerv_header* header);

/* The most bytes of a file with this header that kerv_unpack may need to
 * look at: a caller reading from a stream may stop after this many bytes
 * without changing the result. Worked out from orig_units and packed_units
 * alone (orig_size and packed_size are not read); at most 589,824 for any
 * header (orig_units 65,535); 0 when header is NULL. kerv_unpack looks at no
 * more than this many bytes of src whatever src_size says, so any src_size up
 * to SIZE_MAX is defined. */
KERV_API size_t kerv_unpack_input_bound(const kerv_header* header);

/* The CPUs this process may run on at once: the calling thread's affinity
 * mask, lowered to the cgroup CPU quota where one is set; at least 1. */
KERV_API unsigned kerv_usable_cpus(void);

/* A pool of `threads` helper threads, but no more than kerv_usable_cpus()
 * less one, nor than one call can use: with one usable CPU a pool has no
 * thread. It starts none yet: they start, in the background, with the
 * first kerv_pack whose input shows that they pay, and then sleep between
 * calls, each holding its encoder tables and a copy of a piece (about
 * 0.75 MiB). Several calls may use one pool at once: each takes the threads
 * that are idle when it asks. A call returns without waiting for a pool's
 * helper that is still finishing a piece the call went past; such a helper
 * reads nothing of the caller's. Returns NULL when memory runs out. */
KERV_API kerv_thread_pool* kerv_thread_pool_create(unsigned threads);

/* The helper threads the pool holds, or will once they start; 0 for NULL. */
KERV_API unsigned kerv_thread_pool_size(const kerv_thread_pool* pool);

/* Lets each of the pool's threads finish its piece, if it has one, joins
 * them all and frees the pool. Call it only once no kerv_pack that uses the
 * pool is running. NULL is allowed and does nothing. */
KERV_API void kerv_thread_pool_destroy(kerv_thread_pool* pool);

/* A constant string naming status: "ok", "input_too_large",
 * "output_too_large", "dst_too_small", "no_header", "truncated",
 * "data_ends_early", "bad_argument", "no_memory", "needs_input",
 * "needs_output"; "unknown" for any other value. Never NULL. */
KERV_API const char* kerv_status_name(kerv_status status);

/* The library's version as "MAJOR.MINOR.PATCH", the three KERV_VERSION_
 * numbers of the header it was built with. A constant string. */
KERV_API const char* kerv_version_string(void);

#ifdef __cplusplus
}
#endif

#endif /* KERV_KERV_H */
