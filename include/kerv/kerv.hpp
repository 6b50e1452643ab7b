// kerv: pack data into the Kerv compressed file format and unpack it again.
//
// The C++ interface: a layer over the same code as the C interface of
// kerv/kerv.h, which it includes (the constants, the version and kerv_header
// are defined there once). The format and its fixed bytes are described
// there and in docs/FORMAT.md.
#pragma once

// std::span and the rest below need C++20. Without it the one error is this
// message, not a page of errors about std::span: the rest of the header is
// skipped. MSVC keeps __cplusplus at 199711L unless told otherwise, and
// reports the language it compiles in _MSVC_LANG.
#if !defined(__cplusplus)
#error "kerv.hpp is C++ (C++20); a C program includes kerv/kerv.h"
#elif (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "kerv.hpp needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
#else

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kerv/kerv.h"

namespace kerv {

// Inputs of this many bytes or more cannot be described by the header.
inline constexpr std::size_t MAX_INPUT_SIZE = KERV_MAX_INPUT_SIZE;

enum class pack_status {
    ok,               // `file` holds the whole compressed file.
    input_too_large,  // The input has MAX_INPUT_SIZE bytes or more; `file` is untouched.
    output_too_large  // Header and groups would reach MAX_INPUT_SIZE bytes, which the
                      // header cannot count (incompressible input of ~466 KB or more);
                      // `file` is untouched.
};

class helper_threads;

// Threads that calls of `pack` may take helpers from, so that a program that
// packs many inputs starts its threads once. Owned by the caller: its threads
// start, in the background, with the first call whose input shows that they
// pay (as for threads started for a call), and then live as long as it does,
// asleep between calls, each holding its encoder tables and a copy of a piece
// (about 0.75 MiB). Several calls may use one pool at once: each takes the
// threads that are idle when it asks. A call returns without waiting for a
// pool's helper that is still finishing a piece the call went past; such a
// helper reads nothing of the caller's.
class KERV_API thread_pool {
  public:
    // A pool of `threads` helper threads, but no more than the usable CPUs
    // less one, nor than one call can use: with one usable CPU a pool has no
    // thread. Starts none yet. Throws std::bad_alloc.
    explicit thread_pool(unsigned threads);
    // Lets each thread finish its piece, if it has one, and joins them all.
    // Requires: no call that uses the pool is running.
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // The helper threads it holds.
    unsigned size() const noexcept;

  private:
    friend helper_threads* pool_threads(thread_pool* pool) noexcept;
    std::unique_ptr<helper_threads> threads_;
};

// How `pack` may run. The default is the calling thread alone: no thread is
// started.
struct pack_options {
    // Threads in all, the calling thread included; 0 or 1: the calling thread
    // alone. Threads are capped by the CPUs the process may use
    // (usable_cpus()) and by what the input's size can keep busy, so asking
    // for more than there are is safe, and small inputs never start one (the
    // caps' values are in the library's tuning file, lib/encode/thread_caps.h).
    unsigned threads = 1;
    // Helpers are taken from here; nullptr: they are started for the call,
    // only once the data parsed so far shows that they would save time, and
    // joined before it returns.
    thread_pool* pool = nullptr;
};

// The CPUs this process may run on at once: the calling thread's affinity
// mask, lowered to the cgroup CPU quota (v2 cpu.max, v1 cfs_quota_us /
// cfs_period_us, rounded down) where one is set; at least 1. The mask is
// read on each call, the quota on the first (a few small files).
KERV_API unsigned usable_cpus() noexcept;

// Compresses `data` into a whole compressed file (header, groups, padding),
// byte for byte what Kervcomp writes, and stores it in `file` (replacing its
// contents) on success. The bytes do not depend on `options`.
// Requires: nothing; `data` may be empty. `file` must not alias `data`.
// Costs: linear time in data.size() (a bounded window search per byte); on
// the calling thread alone, about 2.1 x data.size() bytes of heap plus
// 0.7 MiB of tables. Each helper adds about 0.8 MiB (its own tables, and a
// copy of the stretch of the data it parses); the calling thread never waits
// for a helper's parse, only, for moments, while one copies its stretch. Once `pack`
// returns, no thread it started is left, and no thread reads `data`.
// Throws: std::bad_alloc only.
KERV_API pack_status pack(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& file,
                          const pack_options& options = {});

// The largest file `pack` writes for n input bytes (header, every byte a
// literal, padding; at most MAX_INPUT_SIZE), or 0 where n >= MAX_INPUT_SIZE.
KERV_API std::size_t pack_bound(std::size_t n) noexcept;

// Room pack_in_place needs in front of the data, and behind it.
inline constexpr std::size_t PACK_HEADROOM = 4078;
inline constexpr std::size_t PACK_TAILROOM = 32;

// pack, for data that sits in `buffer` behind PACK_HEADROOM bytes (of any
// value), without the copy of the data that pack makes: the encoder reads
// the data where it is, with zeros written into the headroom. Give `buffer`
// the capacity for PACK_TAILROOM more bytes than it holds, or pack_in_place
// makes a copy of it after all. Leaves the same data behind zeros.
// Requires: buffer.size() >= PACK_HEADROOM. Costs: as pack, without the
// copy of the data: about 1.1 x data.size() bytes of heap plus the tables.
// Throws: as pack.
KERV_API pack_status pack_in_place(std::vector<std::uint8_t>& buffer,
                                   std::vector<std::uint8_t>& file,
                                   const pack_options& options = {});

// The two size fields of a header, and the byte counts they stand for.
using header_info = ::kerv_header;

// Reads the header at the start of `file`. Returns false, leaving `info`
// untouched, when `file` is shorter than the 4 bytes of the two size fields.
// Nothing else is checked: the format has no signature.
KERV_API bool read_header(std::span<const std::uint8_t> file, header_info& info) noexcept;

// The most bytes of a file with this header that `unpack` may need to look
// at: a caller reading from a stream may stop after this many bytes without
// changing the result. Worked out from the unit fields alone; at most
// 589,824 for any header.
KERV_API std::size_t unpack_input_bound(const header_info& info) noexcept;

enum class unpack_status {
    ok,               // `out` holds exactly orig_size bytes, the data that was packed.
    no_header,        // The file is shorter than 4 bytes: no sizes can be read.
    truncated,        // The file is shorter than packed_size, the size its header declares.
    data_ends_early,  // A flag byte or item still needed lies beyond the end of the file:
                      // the header declares more than the groups hold, or the file is damaged.
    buffer_too_small  // `out` is shorter than orig_size; nothing was decoded.
};

// Decodes a whole compressed file into `out`, which must hold at least
// header_info::orig_size bytes. On `ok`, `written` is orig_size and the first
// `written` bytes of `out` are the restored data; otherwise `written` is 0 and
// the contents of `out` are unspecified.
// Decoding stops as soon as orig_size bytes are restored, which may be in the
// middle of a group; bytes after that point are never read. References that no
// encoder writes (a source before the start of the window or at the current
// end) take 0xFF for each byte from outside the history and decoding goes on.
// Requires: `out` does not overlap `file`.
// Costs: linear in orig_size; allocates nothing, throws nothing, no I/O.
KERV_API unpack_status unpack(std::span<const std::uint8_t> file, std::span<std::uint8_t> out,
                              std::size_t& written) noexcept;

enum class stream_status {
    done,            // The whole file is restored; nothing more is taken in.
    needs_input,     // Every input byte given is taken in: give more, or call finish().
    needs_output,    // The output room is full: give more.
    no_header,       // The input ended where `unpack` gives the status of the same name.
    truncated,       // As above.
    data_ends_early  // As above.
};

// Restores a compressed file a chunk at a time, with `unpack`'s answer for
// every input however it is cut: the C decoder of kerv/kerv_stream.h, whose
// comments say more, in a class. It holds a 4,096-byte ring and a few more
// bytes, allocates nothing and does no I/O; a copy of it is a copy of the
// decoder.
class stream_decoder {
  public:
    stream_decoder() noexcept { kerv_stream_init(&state_); }

    // Takes in bytes from the front of `in` and restores bytes to the front
    // of `out`, dropping from each what it took in or filled. Room in `out`
    // past the bytes restored may be overwritten.
    stream_status step(std::span<const std::uint8_t>& in, std::span<std::uint8_t>& out) noexcept {
        const std::uint8_t* next_in = in.data();
        std::size_t avail_in = in.size();
        std::uint8_t* next_out = out.data();
        std::size_t avail_out = out.size();
        const kerv_status status =
            kerv_stream_step(&state_, &next_in, &avail_in, &next_out, &avail_out);
        in = in.last(avail_in);
        out = out.last(avail_out);
        switch (status) {
            case KERV_OK:
                return stream_status::done;
            case KERV_NEEDS_INPUT:
                return stream_status::needs_input;
            case KERV_NEEDS_OUTPUT:
                return stream_status::needs_output;
            case KERV_NO_HEADER:
                return stream_status::no_header;
            case KERV_TRUNCATED:
                return stream_status::truncated;
            default:
                break;
        }
        return stream_status::data_ends_early;  // The one status left for valid arguments.
    }

    // No input follows what later steps are given: a decoder that needs more
    // then ends with no_header, truncated or data_ends_early.
    void finish() noexcept { kerv_stream_finish(&state_); }
    // Starts over, for a new file.
    void reset() noexcept { kerv_stream_init(&state_); }

    // Input bytes taken in, and bytes restored, since the start.
    std::size_t total_in() const noexcept { return state_.total_in; }
    std::size_t total_out() const noexcept { return state_.total_out; }

  private:
    kerv_stream state_;
};

}  // namespace kerv

#endif  // C++20
