/*
 * Wraps single POSIX and Linux calls and keeps no state between them; a failure comes back as an
 * errno value, a fallback count or false.
 */
#include "cli/system.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace kerv::cli {

unsigned usable_cpus() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    // Reached when the affinity mask cannot be read, as when the kernel's mask is wider than
    // cpu_set_t; this count can include CPUs closed to the process.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool stdin_is_terminal() noexcept {
    return isatty(STDIN_FILENO) != 0;
}

bool stdout_is_terminal() noexcept {
    return isatty(STDOUT_FILENO) != 0;
}

int copy_metadata(const std::string& name, const struct stat& from) noexcept {
    // The mask drops the file type from st_mode but keeps the set-user-ID, set-group-ID and sticky
    // bits.
    if (chmod(name.c_str(), from.st_mode & 07777) != 0) {
        return errno;
    }
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (utimensat(AT_FDCWD, name.c_str(), times, 0) != 0) {
        return errno;
    }
    return 0;
}

int remove_if_same(const std::string& name, const struct stat& identity) noexcept {
    struct stat now {};
    // lstat does not follow a symbolic link, so a link now at this name fails the regular-file
    // test even if it leads to the same inode.
    if (lstat(name.c_str(), &now) != 0) {
        return errno;
    }
    if (!S_ISREG(now.st_mode) || now.st_dev != identity.st_dev || now.st_ino != identity.st_ino) {
        return EBUSY;
    }
    return unlink(name.c_str()) == 0 ? 0 : errno;
}

bool name_taken(const std::string& name) noexcept {
    struct stat info {};
    return lstat(name.c_str(), &info) == 0;
}

}  // namespace kerv::cli
