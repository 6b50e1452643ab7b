// The few questions `kerv` asks about files and terminals beyond what the
// console's input and output files do, kept together in one place.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kerv::cli {

// Whether standard input / standard output is a terminal.
bool stdin_is_terminal() noexcept;
bool stdout_is_terminal() noexcept;

// Why an input that was read must not be removed, or empty when it may
// go: `read` is the open file as it was when opened, `now` the same open
// file as it is now, and `named` (found, or the error `looked`) what its
// name leads to now. Held open since it was read, the file keeps its inode,
// so a file made anew under the name can never pass for it.
std::string why_input_stays(const platform::file_info& read, const platform::file_info& now,
                            int looked, const platform::file_info& named);

// Removes `name` itself (a link, not what it leads to). Returns 0 or an
// error number.
int remove_name(const std::string& name) noexcept;

// Whether something (a link that leads nowhere included) is at `name`.
bool name_taken(const std::string& name) noexcept;

}  // namespace kerv::cli
