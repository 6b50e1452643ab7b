/*
 * Works out how many CPUs the process may use, as the smaller of its affinity count and its cgroup
 * CPU quota. For the quota, two files under /proc are read whole and split into views: one tells
 * where each cgroup hierarchy is mounted, the other which cgroup the process is in. Each mount is
 * paired with its cgroup, and a walk from that directory up to the mount point keeps the lowest
 * limit found. A file that cannot be read or parsed counts as no limit. Nothing is kept between
 * calls, so each one reads the files again.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/cpus.h"

namespace kerv::platform {
namespace {

// Accepts a whole number and nothing else: "100000\n" gives 100000 and "-1\n" gives -1, while
// empty text, "12 34" or a value too large for long long gives nullopt.
std::optional<long long> parse_integer(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The whole of a small file, or nothing where it cannot be read.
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
        // A read may return only part of the file, so a short count does not end the loop; only 0
        // does.
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept: "a,,b" gives
// three, and empty text gives one empty part, so the newline that ends a file yields a last empty
// line that the callers skip.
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
    // Reached on Linux only when the mask could not be read, as when the kernel's is larger than
    // cpu_set_t. CPUs online are then counted instead.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// Where a cgroup hierarchy is mounted: the mount point, and which of the
// hierarchy's cgroups appears there (not "/" inside a container that sees
// only its own part).
struct mount {
    std::string point;
    std::string root;
};

// The mount of the cgroup2 hierarchy (`version2`), or of the cgroup v1
// hierarchy that holds the cpu controller, from /proc/self/mountinfo.
std::optional<mount> find_mount(std::string_view mountinfo, bool version2) {
    for (const std::string_view line : split(mountinfo, '\n')) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE SUPER
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) {
            continue;
        }
        const std::vector<std::string_view> before = split(line.substr(0, dash), ' ');
        const std::vector<std::string_view> after = split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) {
            continue;
        }
        if (version2 ? after[0] != "cgroup2" : after[0] != "cgroup") {
            continue;
        }
        if (!version2) {
            const std::vector<std::string_view> options = split(after[2], ',');
            // Whole names are compared, so that a hierarchy holding only "cpuset" or "cpuacct" is
            // not taken for the cpu one.
            if (std::find(options.begin(), options.end(), "cpu") == options.end()) {
                continue;
            }
        }
        // The line has the root before the point, the struct the other way round. The first line
        // that matches wins.
        return mount{std::string(before[4]), std::string(before[3])};
    }
    return std::nullopt;
}

// The process's cgroup in the v2 hierarchy, or in the v1 hierarchy of the
// cpu controller, from /proc/self/cgroup ("ID:CONTROLLERS:PATH" lines).
std::optional<std::string> find_cgroup(std::string_view cgroups, bool version2) {
    for (const std::string_view line : split(cgroups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        // With no first colon, `first + 1` wraps to 0 and the second search finds none either, so
        // this test drops the line.
        if (first == std::string_view::npos || second == std::string_view::npos) {
            continue;
        }
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::vector<std::string_view> names = split(controllers, ',');
        // The v2 line looks like "0::/a/b", with no controllers; a v1 line looks like
        // "4:cpu,cpuacct:/a/b".
        const bool wanted = version2 ? id == "0" && controllers.empty()
                                     : std::find(names.begin(), names.end(), "cpu") != names.end();
        if (wanted) {
            return std::string(line.substr(second + 1));
        }
    }
    return std::nullopt;
}

// The tightest quota on the way from the process's cgroup up to the root of
// what is mounted: a parent's quota holds its children too.
template <class Limit>
std::optional<unsigned> tightest(const mount& m, std::string group, Limit limit_in) {
    // The mount shows only what lies below its root, so the root is cut from the path: with root
    // "/x" and group "/x/y", "/y" is looked up under the mount point.
    if (m.root != "/" && group.compare(0, m.root.size(), m.root) == 0) {
        group.erase(0, m.root.size());
    }
    std::optional<unsigned> tightest_limit;
    for (;;) {
        // Turns "/" into an empty group, so that the mount point is looked at once, without a
        // slash after it.
        while (!group.empty() && group.back() == '/') {
            group.pop_back();
        }
        if (const std::optional<unsigned> limit = limit_in(m.point + group)) {
            tightest_limit = std::min(tightest_limit.value_or(*limit), *limit);
        }
        const std::size_t slash = group.rfind('/');
        if (group.empty() || slash == std::string::npos) {
            return tightest_limit;
        }
        // Drops the last name. "/a/b" is followed by "/a" and then by an empty group, the mount
        // point itself, after which the loop returns.
        group.erase(slash);
    }
}

std::optional<unsigned> cgroup_cpus() {
    const std::optional<std::string> mountinfo = read_small_file("/proc/self/mountinfo");
    const std::optional<std::string> cgroups = read_small_file("/proc/self/cgroup");
    if (!mountinfo || !cgroups) {
        return std::nullopt;
    }
    std::optional<unsigned> limit;
    // Keeps the smaller of the limits found. Both hierarchies may be mounted at once, so a limit
    // from one must not replace a lower one from the other.
    const auto lower = [&limit](std::optional<unsigned> l) {
        if (l) {
            limit = std::min(limit.value_or(*l), *l);
        }
    };
    const std::optional<mount> v2 = find_mount(*mountinfo, true);
    const std::optional<std::string> v2_group = find_cgroup(*cgroups, true);
    if (v2 && v2_group) {
        lower(tightest(*v2, *v2_group, [](const std::string& dir) -> std::optional<unsigned> {
            const std::optional<std::string> text = read_small_file(dir + "/cpu.max");
            // A directory without cpu.max sets no limit, and the walk goes on to its parent.
            return text ? cpu_max_cpus(*text) : std::nullopt;
        }));
    }
    const std::optional<mount> v1 = find_mount(*mountinfo, false);
    const std::optional<std::string> v1_group = find_cgroup(*cgroups, false);
    if (v1 && v1_group) {
        lower(tightest(*v1, *v1_group, [](const std::string& dir) -> std::optional<unsigned> {
            const std::optional<std::string> quota = read_small_file(dir + "/cpu.cfs_quota_us");
            const std::optional<std::string> period = read_small_file(dir + "/cpu.cfs_period_us");
            if (!quota || !period) {
                return std::nullopt;
            }
            const std::optional<long long> q = parse_integer(*quota);
            const std::optional<long long> p = parse_integer(*period);
            // A quota of -1 parses here and becomes no limit in quota_cpus.
            return q && p ? quota_cpus(*q, *p) : std::nullopt;
        }));
    }
    return limit;
}

}  // namespace

std::optional<unsigned> quota_cpus(long long quota, long long period) noexcept {
    if (quota < 0 || period <= 0) {
        return std::nullopt;
    }
    // 250000 in every 100000 gives 2; 50000 gives 0, raised to 1. The upper bound keeps the value
    // within unsigned.
    return static_cast<unsigned>(std::clamp<long long>(quota / period, 1, 1 << 20));
}

std::optional<unsigned> cpu_max_cpus(std::string_view text) noexcept {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    // For "150000 100000\n" the period is all that follows the first space, its newline stripped
    // by parse_integer; the result is 1 CPU.
    const std::optional<long long> period = parse_integer(text.substr(space + 1));
    if (text.substr(0, space) == "max" || !period) {
        return std::nullopt;
    }
    const std::optional<long long> quota = parse_integer(text.substr(0, space));
    return quota ? quota_cpus(*quota, *period) : std::nullopt;
}

unsigned usable_cpus() noexcept {
    const unsigned affinity = affinity_cpus();
    // Reading the files allocates strings and vectors, which may throw, and an exception leaving a
    // noexcept function would end the program.
    try {
        const std::optional<unsigned> quota = cgroup_cpus();
        return quota ? std::min(affinity, *quota) : affinity;
    } catch (...) {
        return affinity;  // No memory to read the quota with: the mask still holds.
    }
}

}  // namespace kerv::platform
