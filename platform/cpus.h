// How many CPUs this process may run on at once: what the library's thread
// counts are held to.
#pragma once

#include <optional>
#include <string_view>

namespace kerv::platform {

// The CPUs in the calling thread's affinity mask, lowered to the CPU quota
// of the process's cgroup and of every cgroup above it where one is set; at
// least 1. The mask is read on each call (a system call), the quota on the
// first (a few small files under /proc and /sys/fs/cgroup).
unsigned usable_cpus() noexcept;

// The CPU the calling thread runs on at this moment, or -1 where the system
// does not say.
int current_cpu() noexcept;

// Takes `cpu` out of the calling thread's affinity mask, where the mask
// holds it and at least one other CPU. Returns whether the mask changed;
// false where threads have no masks here.
bool keep_thread_off(int cpu) noexcept;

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
