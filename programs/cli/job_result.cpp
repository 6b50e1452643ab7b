/*
 * Collects one run's messages as finished lines in a string, in call order, while keeping the
 * heaviest outcome so far, and maps an outcome to an exit number.
 */
#include "cli/job_result.h"

#include "cli/quote.h"

namespace kerv::cli {

void job_result::add(std::string_view name, std::string_view middle, std::string_view text) {
    messages_ += "kerv: ";
    messages_ += shell_quoted(name);
    messages_ += ": ";
    messages_ += middle;
    messages_ += text;
    messages_ += '\n';
}

void job_result::error(std::string_view name, std::string_view reason) {
    raise(outcome::error);
    add(name, "", reason);
}

void job_result::warning(std::string_view name, std::string_view reason) {
    // Raised before the quiet test, so a hidden warning still counts towards exit status 2.
    raise(outcome::warning);
    if (talk_ != verbosity::quiet) {
        add(name, "warning: ", reason);
    }
}

void job_result::note(std::string_view name, std::string_view text) {
    if (talk_ == verbosity::verbose) {
        add(name, "", text);
    }
}

int exit_status(outcome heaviest) {
    // The numbers do not follow the weights: an error weighs more than a warning but gives 1, so
    // outcomes must be compared before this conversion.
    switch (heaviest) {
        case outcome::ok:
            return 0;
        case outcome::warning:
            return 2;
        case outcome::error:
            break;
    }
    return 1;
}

}  // namespace kerv::cli
