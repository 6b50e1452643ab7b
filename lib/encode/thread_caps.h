// The library's tuning file: every cap on the encoder's threads, which the
// public headers promise only as "capped by the usable CPUs and by what the
// input can keep busy".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kerv {

// Where each value comes from is measured in docs/PERFORMANCE.md ("Threads");
// whoever changes one measures it again with bench/probes/kervcomp_builds.sh
// and bench/compare.sh on one, two and all CPUs.

// A thread for every this many bytes of data, and pieces of that size:
// below two pieces a helper costs more to start and fill its tables than
// it saves.
inline constexpr std::uint32_t BYTES_PER_THREAD = 16 * 1024;
inline constexpr std::uint32_t PIECE_LEN = 16 * 1024;

// Threads in all for one call, the calling thread included.
inline constexpr unsigned MAX_THREADS = 12;

// Threads started for a call start only once the data parsed so far shows
// that the rest would take the calling thread this long alone. A pool's
// running threads are asked at once.
inline constexpr std::chrono::microseconds ALONE_FOR{500};

// Threads started for a call keep off the calling thread's CPU where the
// process may use this many CPUs or fewer (else the two take turns on one);
// on more, only the maker's CPU is left as each thread is made.
inline constexpr unsigned KEEP_OFF_CALLER_UP_TO = 2;

// Whether threads started for a call keep off the calling thread's CPU.
bool keep_off_caller(unsigned usable_cpus) noexcept;

// A program that packs one input and exits (Kervcomp, encode/whole_run.h)
// asks for helpers only from this many usable CPUs on, for at most
// WHOLE_RUN_MAX_THREADS in all, and only once the calling thread would take
// WHOLE_RUN_ALONE_FOR alone: in a fresh process each helper is a thread to
// make, tables to fault in and an idle CPU to wake.
inline constexpr unsigned WHOLE_RUN_MIN_CPUS = 2;
inline constexpr unsigned WHOLE_RUN_MAX_THREADS = 6;
inline constexpr std::chrono::microseconds WHOLE_RUN_ALONE_FOR{2000};

// Threads in all such a program asks pack for, given the CPUs it may use.
unsigned whole_run_threads(unsigned usable_cpus) noexcept;

// Helpers (threads besides the calling one) for a call on `data_len` bytes
// that asks for `requested` threads in all: no more than the process's
// usable CPUs, MAX_THREADS, and one thread per BYTES_PER_THREAD of data.
unsigned helpers_for(std::size_t data_len, unsigned requested) noexcept;

// Threads a kerv::thread_pool asked for `requested` keeps: no more than the
// helpers of one call can be, nor than the usable CPUs less the calling
// thread.
unsigned pool_threads_for(unsigned requested) noexcept;

}  // namespace kerv
