// The whole `kerv` command: the arguments in, the exit status out, with the
// files written and the standard streams used on the way.
#pragma once

#include <span>
#include <string_view>

namespace kerv::cli {

// Exit status of a command line the parser refuses, as gzip and zstd use.
inline constexpr int USAGE_STATUS = 1;

// Runs `kerv` with the arguments after the program name and returns its exit
// status: 0, 1 (a file failed, or the command line is wrong) or 2 (warnings
// only).
int run_command(std::span<const std::string_view> args);

// run_command as the program runs it, whoever hosts it (the `kerv` main,
// the Python module's `python -m kerv`): running out of memory outside any
// one file's job ends the run with a message and status 1.
int run_program(std::span<const std::string_view> args) noexcept;

}  // namespace kerv::cli
