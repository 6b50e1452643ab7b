/* The streaming decoder on a Cortex-M3 board (QEMU's mps2-an385), with
 * semihosting for its output and its exit status. Each case's compressed
 * file and kerv_unpack's answer for it (cases.h, written on the host by
 * board_cases) sit in flash; the file is fed in input chunks of 1, 7, 64 and
 * 512 bytes into output room of 1 and 256 bytes, and every status and every
 * byte restored is checked, and the input taken on success. */
#include <stdio.h>
#include <stdlib.h>

#include "cases.h"
#include "kerv_stream.h"

static const size_t IN_CHUNKS[] = {1, 7, 64, 512};
static const size_t OUT_CHUNKS[] = {1, 256};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static kerv_stream stream;
static uint8_t room[256];

/* Returns 0 when the run gives the case's answer; says what differs
 * otherwise. */
static int run_case(const struct board_case* c, size_t in_chunk, size_t out_chunk) {
    const uint8_t* next_in = c->file;
    size_t avail_in = 0;
    size_t given = 0;
    uint32_t restored = 0;
    int finished = 0;
    kerv_stream_init(&stream);
    for (;;) {
        uint8_t* next_out = room;
        size_t avail_out = out_chunk;
        size_t made;
        size_t i;
        kerv_status status;
        if (avail_in == 0 && given < c->file_size) {
            avail_in = c->file_size - given < in_chunk ? c->file_size - given : in_chunk;
            next_in = c->file + given;
            given += avail_in;
        } else if (avail_in == 0 && !finished) {
            kerv_stream_finish(&stream);
            finished = 1;
        }
        status = kerv_stream_step(&stream, &next_in, &avail_in, &next_out, &avail_out);
        made = (size_t)(next_out - room);
        if (c->status == KERV_OK) {
            if (restored + made > c->restored_size) {
                printf("  %u bytes restored, more than %u\n", (unsigned)(restored + made),
                       (unsigned)c->restored_size);
                return 1;
            }
            for (i = 0; i < made; ++i) {
                if (room[i] != c->restored[restored + i]) {
                    printf("  byte %u is %u, not %u\n", (unsigned)(restored + i), room[i],
                           c->restored[restored + i]);
                    return 1;
                }
            }
        }
        restored += (uint32_t)made;
        if (status == KERV_NEEDS_INPUT && !finished) {
            continue;
        }
        if (status == KERV_NEEDS_OUTPUT && avail_out == 0) {
            continue;
        }
        if ((int)status != c->status) {
            printf("  status %d, not %d\n", (int)status, c->status);
            return 1;
        }
        if (status == KERV_OK && (restored != c->restored_size || stream.total_out != restored ||
                                  stream.total_in != c->taken)) {
            printf("  %u bytes restored, %u taken in; not %u and %u\n", (unsigned)restored,
                   (unsigned)stream.total_in, (unsigned)c->restored_size, (unsigned)c->taken);
            return 1;
        }
        return 0;
    }
}

int main(void) {
    unsigned runs = 0;
    unsigned failed = 0;
    size_t k;
    printf("board: sizeof(kerv_stream) = %u\n", (unsigned)sizeof(kerv_stream));
    for (k = 0; k < COUNT(board_cases); ++k) {
        const struct board_case* c = &board_cases[k];
        unsigned case_failed = 0;
        size_t in;
        size_t out;
        for (in = 0; in < COUNT(IN_CHUNKS); ++in) {
            for (out = 0; out < COUNT(OUT_CHUNKS); ++out) {
                ++runs;
                if (run_case(c, IN_CHUNKS[in], OUT_CHUNKS[out]) != 0) {
                    printf("  in %s, input chunks of %u, output chunks of %u\n", c->name,
                           (unsigned)IN_CHUNKS[in], (unsigned)OUT_CHUNKS[out]);
                    ++case_failed;
                }
            }
        }
        printf("board: %s (%u bytes, status %d): %s\n", c->name, (unsigned)c->file_size, c->status,
               case_failed == 0 ? "ok" : "FAILED");
        failed += case_failed;
    }
    printf("board: %u of %u runs as kerv_unpack answers\n", runs - failed, runs);
    return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
