/*
 * Caps thread counts by usable CPUs, fixed limits and, per call, data length; some counts include
 * the calling thread, others leave it out.
 */
#include "encode/thread_caps.h"

#include <algorithm>

#include "sys/cpus.h"

namespace kerv {

unsigned helpers_for(std::size_t data_len, unsigned requested) noexcept {
    const std::size_t by_size = data_len / BYTES_PER_THREAD;
    // Taken in size_t, the minimum is at most MAX_THREADS before the narrowing cast.
    const auto threads =
        static_cast<unsigned>(std::min<std::size_t>({requested, MAX_THREADS, by_size}));
    if (threads <= 1) {
        return 0;  // Without a look at the CPUs: small and one-thread calls stay cheap.
    }
    // 40,000 bytes with 8 requested: 2 threads, so one helper, or none on one CPU.
    return std::min(threads, platform::usable_cpus()) - 1;
}

unsigned whole_run_threads(unsigned usable_cpus) noexcept {
    return usable_cpus >= WHOLE_RUN_MIN_CPUS ? std::min(usable_cpus, WHOLE_RUN_MAX_THREADS) : 1;
}

bool keep_off_caller(unsigned usable_cpus) noexcept {
    return usable_cpus <= KEEP_OFF_CALLER_UP_TO;
}

unsigned pool_threads_for(unsigned requested) noexcept {
    // 20 requested on 8 CPUs: min(20, 11, 7) keeps 7.
    return std::min({requested, MAX_THREADS - 1, platform::usable_cpus() - 1});
}

}  // namespace kerv
