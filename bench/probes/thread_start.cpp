// How long a new thread waits for its first turn while the thread that made
// it keeps busy, as the encoder's calling thread does once it has asked for
// helpers: made as std::thread makes it, and moved off its maker's CPU at
// once (platform::keep_new_thread_off). Prints the median and the range of
// ROUNDS starts of each kind, taken in turns, the kind that goes first
// changing every round. In a fresh process the first start finds the other
// CPUs idle, as Kervcomp's helpers do: bench/probes/thread_start.sh runs it once a
// process, many times.
//   kerv_thread_start [ROUNDS [FIRST]]   (ROUNDS default 41; FIRST 0 or 1,
//                                         which kind goes first in round 0)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sys/cpus.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Microseconds from making a thread to its first instruction, the maker
// busy meanwhile (up to 50 ms).
long first_turn(bool moved) {
    std::atomic<long> started{-1};
    const auto made = clock_type::now();
    std::thread t([&] {
        started = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - made)
                .count());
    });
    if (moved) {
        kerv::platform::keep_new_thread_off(t, {kerv::platform::current_cpu()});
    }
    while (started.load(std::memory_order_relaxed) < 0 &&
           clock_type::now() - made < std::chrono::milliseconds(50)) {
    }
    t.join();
    return started;
}

void report(const char* what, std::vector<long>& us) {
    std::sort(us.begin(), us.end());
    std::printf("%-28s median %6ld us, fastest %6ld, slowest %6ld\n", what, us[us.size() / 2],
                us.front(), us.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    const int first = argc > 2 ? std::atoi(argv[2]) % 2 : 0;
    std::vector<long> plain;
    std::vector<long> moved;
    for (int r = 0; r < rounds; ++r) {
        if ((r + first) % 2 == 0) {
            plain.push_back(first_turn(false));
            moved.push_back(first_turn(true));
        } else {
            moved.push_back(first_turn(true));
            plain.push_back(first_turn(false));
        }
    }
    std::printf("%d starts of each kind, %u usable CPUs\n", rounds, kerv::platform::usable_cpus());
    report("as made", plain);
    report("moved off the maker's CPU", moved);
}
