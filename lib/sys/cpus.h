// How many CPUs this process may run on at once: what the library's thread
// counts are held to.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>

namespace kerv::platform {

// The CPUs in the calling thread's affinity mask, lowered to the CPU quota
// of the process's cgroup and of every cgroup above it where one is set; at
// least 1. The mask is read on each call (a system call), the quota on the
// first (a few small files under /proc and /sys/fs/cgroup).
unsigned usable_cpus() noexcept;

// The CPU the calling thread runs on at this moment, or -1 where the system
// does not say.
int current_cpu() noexcept;

// Takes `cpus` (entries of -1 stand for none) out of the affinity mask of
// `thread`, just made and perhaps not yet run, where the mask holds them and
// keeps another CPU. Linux queues a new thread on its maker's CPU, where it
// waits until the maker's time slice ends: here 0.7 to 6 ms while the maker
// parses on, against 0.05 to 1.2 ms for a thread moved off at once. Returns
// whether the mask changed; false where threads have no masks here.
bool keep_new_thread_off(std::thread& thread, std::initializer_list<int> cpus) noexcept;

// Whole CPUs that a quota of `quota` microseconds in every `period` grants:
// rounded down, since a thread more than that is throttled, and at least 1.
// No limit (nullopt) for a negative quota (cgroup v1 writes -1) or a period
// that is not positive.
std::optional<unsigned> quota_cpus(long long quota, long long period) noexcept;

// A number as the quota files hold it, a line end allowed after it.
std::optional<long long> quota_number(std::string_view text) noexcept;

// The limit in a cgroup v2 cpu.max file: "QUOTA PERIOD", or "max PERIOD" for
// none. Text that is neither means no limit.
std::optional<unsigned> cpu_max_cpus(std::string_view text) noexcept;

}  // namespace kerv::platform
