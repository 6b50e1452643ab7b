// The few questions `kerv` asks of the operating system beyond opening and
// writing files, kept together so that they have one place to change.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kerv::cli {

// The CPUs this process may run on; at least 1.
unsigned usable_cpus() noexcept;

// Whether standard input / standard output is a terminal.
bool stdin_is_terminal() noexcept;
bool stdout_is_terminal() noexcept;

// Gives the file `name` the permission bits and modification time recorded
// in `from`. Returns 0 or an error number.
int copy_metadata(const std::string& name, const struct stat& from) noexcept;

// Removes `name` if it is still the regular file `identity` describes.
// Returns 0 or an error number; a name that leads elsewhere now is left and
// reported as EBUSY.
int remove_if_same(const std::string& name, const struct stat& identity) noexcept;

// Whether something (a dangling link included) is at `name`.
bool name_taken(const std::string& name) noexcept;

}  // namespace kerv::cli
