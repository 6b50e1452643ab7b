#include <windows.h>

#include <algorithm>
#include <bit>

#include "sys/cpus.h"

namespace kerv::platform {

// The process's affinity mask within its processor group, lowered to the
// hard cap on CPU rate of a job object that holds it, where one is set.
unsigned usable_cpus() noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned cpus = 1;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        cpus = static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                  nullptr) != 0 &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) != 0 &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
        // The rate is in hundredths of a percent of all the system's CPUs.
        const auto all =
            static_cast<unsigned long long>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
        if (const std::optional<unsigned> capped = quota_cpus(
                static_cast<long long>(rate.CpuRate) * static_cast<long long>(all), 10000)) {
            cpus = std::min(cpus, *capped);
        }
    }
    return std::max(cpus, 1u);
}

// Threads started for a call are left where the system puts them: the
// placement that pays on Linux has not been measured here.
int current_cpu() noexcept {
    return -1;
}

bool keep_new_thread_off(std::thread&, std::initializer_list<int>) noexcept {
    return false;
}

}  // namespace kerv::platform
