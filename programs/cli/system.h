// The few questions `kerv` asks about files and terminals beyond what the
// console's input and output files do, kept together in one place.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kerv::cli {

// Whether standard input / standard output is a terminal.
bool stdin_is_terminal() noexcept;
bool stdout_is_terminal() noexcept;

// Removes `name` if it still leads to the file `identity` names. Returns 0
// or an error number; a name that leads elsewhere now is left (EBUSY).
int remove_if_same(const std::string& name, const platform::file_id& identity) noexcept;

// Whether something (a link that leads nowhere included) is at `name`.
bool name_taken(const std::string& name) noexcept;

}  // namespace kerv::cli
