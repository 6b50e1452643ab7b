/*
 * Answers questions about terminals and names, and decides whether an input may be removed by
 * comparing what was read with what its name leads to now.
 */
#include "cli/system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console/console.h"

namespace kerv::cli {

bool stdin_is_terminal() noexcept {
    return platform::standard_input_is_terminal();
}

bool stdout_is_terminal() noexcept {
    return platform::standard_output_is_terminal();
}

namespace {

bool same_time(const platform::file_time& a, const platform::file_time& b) {
    return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

bool same_state(const platform::file_info& a, const platform::file_info& b) {
    return a.id == b.id && a.size == b.size && same_time(a.modified, b.modified) &&
           same_time(a.changed, b.changed);
}

}  // namespace

std::string why_input_stays(const platform::file_info& read, const platform::file_info& now,
                            int looked, const platform::file_info& named) {
    // The lookup error comes first because `named` means something only when `looked` is 0.
    // Identity is tested before state, so a replaced file is not reported as a changed one.
    if (looked == ENOENT) {
        return "its name is gone since it was read";
    }
    if (looked != 0) {
        return "it cannot be looked at again: " + std::string(std::strerror(looked));
    }
    if (named.id != read.id) {
        return "its name leads to another file than the one read";
    }
    if (!same_state(read, now) || !same_state(read, named)) {
        return "it changed after it was read";
    }
    return {};
}

int remove_name(const std::string& name) noexcept {
    std::error_code error;
    // A name that is already gone is no error to std::filesystem::remove, so it gives 0.
    std::filesystem::remove(name, error);
    return error ? error.value() : 0;
}

bool name_taken(const std::string& name) noexcept {
    std::error_code error;
    // symlink_status looks at a link itself, so a dangling one counts as taken.
    return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

}  // namespace kerv::cli
