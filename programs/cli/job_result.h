// What one file's run leaves for the command to show: its messages, the
// bytes it has for standard output, and how it went. A run never writes to
// the standard streams itself, so that runs on several threads can be shown
// in the order of the arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/listing.h"
#include "cli/options.h"

namespace kerv::cli {

// In order of weight: the run's status is the heaviest of its files'.
enum class outcome { ok, warning, error };

class job_result {
  public:
    explicit job_result(verbosity talk = verbosity::normal) : talk_(talk) {}

    // "kerv: NAME: reason", always shown. NAME is quoted as a shell would
    // need it (cli/quote.h); a reason that names a file quotes it itself.
    void error(std::string_view name, std::string_view reason);
    // "kerv: NAME: warning: reason", hidden by -q (the status stays).
    void warning(std::string_view name, std::string_view reason);
    // "kerv: NAME: text", shown with -v only.
    void note(std::string_view name, std::string_view text);

    outcome status() const { return status_; }
    const std::string& messages() const { return messages_; }
    verbosity talk() const { return talk_; }
    std::vector<std::uint8_t>& out() { return out_; }
    const std::vector<std::uint8_t>& out() const { return out_; }
    // What -l found, for the totals; empty for a file not listed.
    std::optional<listed_file>& listed() { return listed_; }

  private:
    void add(std::string_view name, std::string_view middle, std::string_view text);
    void raise(outcome to) {
        if (to > status_) {
            status_ = to;
        }
    }

    verbosity talk_;
    outcome status_ = outcome::ok;
    std::string messages_;
    std::vector<std::uint8_t> out_;
    std::optional<listed_file> listed_;
};

// The exit status for the heaviest outcome of a run: 0, 2 (warnings only) or 1.
int exit_status(outcome heaviest);

}  // namespace kerv::cli
