// How many threads a call may use, in one place: every cap on the encoder's
// threads is here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kerv {

// A thread for every this many bytes of data, and pieces of the same size:
// below two of them a helper costs more to start and fill its tables than
// it saves.
inline constexpr std::uint32_t BYTES_PER_THREAD = 16 * 1024;
inline constexpr std::uint32_t PIECE_LEN = 16 * 1024;

// On the machine this was tuned on (15 cores), twelve threads made the
// slowest input (a table over a small alphabet, 184 KB in 12 pieces) a third
// faster than eight in a program packing many inputs, and a single run no
// slower: each helper then has one piece. The calling thread is one of them.
inline constexpr unsigned MAX_THREADS = 12;

// Threads started for one call are only started once the data parsed so far
// shows that the rest would take the calling thread this long alone: below
// it their start cost more than they saved. A pool's threads are asked at
// once.
inline constexpr std::chrono::microseconds ALONE_FOR{500};

// Threads started for a call keep off the calling thread's CPU where the
// process may use this many CPUs or fewer. Under taskset -c 0,1 a helper
// that the system placed beside the calling thread made a whole Kervcomp
// run slower than one thread on every corpus file (41 interleaved rounds,
// machine nearly idle: 0.1 to 0.6 ms of 2.7 to 8 ms); kept off it, the
// helper made the large files faster than one thread in five runs of 31 to
// 41 rounds (plrabn12.txt by 0.9 to 2.5 ms, lcet10.txt 0.2 to 1.9 ms), the
// rest within the noise (a sixth, of 61 rounds, had it 0.2 to 1.2 ms slower
// on three files).
// On all 15 CPUs it was no better (0.2 to 0.8 ms slower on some files in
// two runs of 41 rounds), so there the system places them, but for the
// CPU of the thread that makes each one. Both are done as a thread is made,
// not once it first runs: a new thread waits on its maker's CPU until the
// maker's time slice ends (bench/thread_start.sh: a median of 3.3 ms in a
// fresh process, against 0.4 to 0.5 ms moved at once), which under taskset
// -c 0,1 had Kervcomp's helper begin its first piece 1.5 to 4.4 ms after it
// was asked for, later than html_x_4's whole parse on one thread would
// take; moved at once, 0.4 to 1.9 ms.
inline constexpr unsigned KEEP_OFF_CALLER_UP_TO = 2;

// Whether threads started for a call keep off the calling thread's CPU.
bool keep_off_caller(unsigned usable_cpus) noexcept;

// A program that packs one input and exits (Kervcomp) asks for helpers only
// where it may use at least this many CPUs: from two, as its helpers keep
// off the calling thread's CPU there.
inline constexpr unsigned WHOLE_RUN_MIN_CPUS = 2;

// And at most this many threads in all, however many CPUs it may use. In a
// fresh process every helper is a thread to make, tables to fault in and a
// CPU to wake, and on this virtual machine an idle CPU takes 0.5 to 1.7 ms
// to run a thread woken on it: on all 15 CPUs, 31 interleaved rounds each
// (bench/kervcomp_builds.sh, twice), a cap of 6 against none took kppkn.gtb
// from 6.47 and 6.52 ms to 5.05 and 5.29 (zstd -3: 5.89 and 5.88),
// lcet10.txt from 7.40 and 7.57 to 5.69 and 6.11, plrabn12.txt from 7.93 and
// 8.13 to 6.26 and 6.69; caps of 3 and 4 were as fast within the noise, 8
// in between.
inline constexpr unsigned WHOLE_RUN_MAX_THREADS = 6;

// Threads in all such a program asks pack for, given the CPUs it may use.
unsigned whole_run_threads(unsigned usable_cpus) noexcept;

// ALONE_FOR for such a program (encode/whole_run.h). In a fresh process
// each helper first faults in its tables and stack and waits for a CPU
// that was idle, where a library caller's repeated calls find both warm:
// on 3 CPUs and on all 15, the corpus files the calling thread packs alone
// in under about 2 ms (html, geo.protodata, fireworks.jpeg, paper-100k.pdf)
// were 0.1 to 0.85 ms slower with helpers started at 0.5 ms than with none,
// and the larger ones gained up to 4 ms (41 interleaved rounds each). At
// 2 ms those four were 0.2 to 0.35 ms faster than at 0.5 ms; the larger
// files' times moved within the noise (two runs of one build differed by up
// to 0.8 ms there).
inline constexpr std::chrono::microseconds WHOLE_RUN_ALONE_FOR{2000};

// Helpers (threads besides the calling one) for a call on `data_len` bytes
// that asks for `requested` threads in all: no more than the process's
// usable CPUs, MAX_THREADS, and one thread per BYTES_PER_THREAD of data.
unsigned helpers_for(std::size_t data_len, unsigned requested) noexcept;

// Threads a kerv::thread_pool asked for `requested` keeps: no more than the
// helpers of one call can be, nor than the usable CPUs less the calling
// thread.
unsigned pool_threads_for(unsigned requested) noexcept;

}  // namespace kerv
