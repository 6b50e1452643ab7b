#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "sys/cpus.h"

namespace kerv::platform {
namespace {

// The whole of a small file of lines, or nothing where it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // These files are written whole by one read into a large enough
        // buffer; asking again for the end cost as much as the first read
        // under /proc (over 0.1 ms on a virtual machine).
        if (static_cast<std::size_t>(got) < sizeof chunk && text.back() == '\n') {
            break;
        }
    }
    ::close(fd);
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string_view::npos ? next : next - at));
        if (next == std::string_view::npos) {
            return parts;
        }
        at = next + 1;
    }
}

unsigned affinity_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// The process's cgroup in the v2 hierarchy, or in the v1 hierarchy of the
// cpu controller, from /proc/self/cgroup ("ID:CONTROLLERS:PATH" lines).
std::optional<std::string> find_cgroup(std::string_view cgroups, bool version2) {
    for (const std::string_view line : split(cgroups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            continue;
        }
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::vector<std::string_view> names = split(controllers, ',');
        const bool wanted = version2 ? id == "0" && controllers.empty()
                                     : std::find(names.begin(), names.end(), "cpu") != names.end();
        if (wanted) {
            return std::string(line.substr(second + 1));
        }
    }
    return std::nullopt;
}

// Where the hierarchies are mounted on every system this runs on: the v2
// one, and the v1 one of the cpu controller under either of its names.
// Reading /proc/self/mountinfo to find them cost more than a Kervcomp run
// gains from a helper on a small file.
constexpr const char* V2_MOUNT = "/sys/fs/cgroup";
constexpr const char* V1_MOUNTS[] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"};

// The tightest limit on the way from the process's cgroup up to the root of
// the mount: a parent's quota holds its children too. Where a container sees
// only its own part of the hierarchy, mounted at the root, the path
// /proc/self/cgroup gives does not exist under the mount, and the walk up
// reaches the container's own cgroup at the mount point.
template <class Limit>
std::optional<unsigned> tightest(const std::string& mount, std::string group, Limit limit_in) {
    std::optional<unsigned> tightest_limit;
    for (;;) {
        while (!group.empty() && group.back() == '/') {
            group.pop_back();
        }
        if (const std::optional<unsigned> limit = limit_in(mount + group)) {
            tightest_limit = std::min(tightest_limit.value_or(*limit), *limit);
        }
        const std::size_t slash = group.rfind('/');
        if (group.empty() || slash == std::string::npos) {
            return tightest_limit;
        }
        group.erase(slash);
    }
}

std::optional<unsigned> v2_limit(const std::string& dir) {
    const std::optional<std::string> text = read_small_file(dir + "/cpu.max");
    return text ? cpu_max_cpus(*text) : std::nullopt;
}

std::optional<unsigned> v1_limit(const std::string& dir) {
    const std::optional<std::string> quota = read_small_file(dir + "/cpu.cfs_quota_us");
    if (!quota) {
        return std::nullopt;
    }
    const std::optional<std::string> period = read_small_file(dir + "/cpu.cfs_period_us");
    if (!period) {
        return std::nullopt;
    }
    const std::optional<long long> q = quota_number(*quota);
    const std::optional<long long> p = quota_number(*period);
    return q && p ? quota_cpus(*q, *p) : std::nullopt;
}

std::optional<unsigned> cgroup_cpus() {
    const std::optional<std::string> cgroups = read_small_file("/proc/self/cgroup");
    if (!cgroups) {
        return std::nullopt;
    }
    std::optional<unsigned> limit;
    const auto lower = [&limit](std::optional<unsigned> l) {
        if (l) {
            limit = std::min(limit.value_or(*l), *l);
        }
    };
    if (const std::optional<std::string> group = find_cgroup(*cgroups, true)) {
        lower(tightest(V2_MOUNT, *group, v2_limit));
    }
    if (const std::optional<std::string> group = find_cgroup(*cgroups, false)) {
        for (const char* mount : V1_MOUNTS) {
            lower(tightest(mount, *group, v1_limit));
        }
    }
    return limit;
}

// The quota is read once a process: it is set when a container or service
// starts, and reading it costs tens of microseconds, where the affinity
// mask, which a program may narrow as it runs, costs one system call.
std::optional<unsigned> cgroup_cpus_once() noexcept {
    static const std::optional<unsigned> cpus = []() noexcept -> std::optional<unsigned> {
        try {
            return cgroup_cpus();
        } catch (...) {
            return std::nullopt;  // No memory to read it with: the mask still holds.
        }
    }();
    return cpus;
}

}  // namespace

int current_cpu() noexcept {
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

bool keep_new_thread_off(std::thread& thread, std::initializer_list<int> cpus) noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(thread.native_handle(), sizeof set, &set) != 0) {
        return false;
    }
    bool changed = false;
    for (const int cpu : cpus) {
        if (cpu < 0 || static_cast<std::size_t>(cpu) >= CPU_SETSIZE) {
            continue;
        }
        const auto which = static_cast<std::size_t>(cpu);
        if (CPU_ISSET(which, &set) && CPU_COUNT(&set) >= 2) {
            CPU_CLR(which, &set);
            changed = true;
        }
    }
    return changed && pthread_setaffinity_np(thread.native_handle(), sizeof set, &set) == 0;
#else
    (void)thread;
    (void)cpus;
    return false;
#endif
}

unsigned usable_cpus() noexcept {
    const unsigned affinity = affinity_cpus();
    if (affinity == 1) {
        return 1;  // No quota lowers that.
    }
    const std::optional<unsigned> quota = cgroup_cpus_once();
    return quota ? std::min(affinity, *quota) : affinity;
}

}  // namespace kerv::platform
