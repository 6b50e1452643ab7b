/*
 * Carries one kerv command from its arguments to its exit status. Help, version and usage errors
 * end at once. Otherwise the inputs are gathered and run_in_order is given two callbacks: one
 * turns an input into a job_result, the other writes that result's output and messages and keeps
 * the gravest outcome, from which the exit status is made.
 */
#include "cli/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/job.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/system.h"

#ifndef KERV_PROJECT_VERSION
#error "the build gives the project's version"
#endif

namespace kerv::cli {
namespace {

void write_error(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

int usage_error(const std::string& what) {
    write_error("kerv: " + what + "\nTry 'kerv --help' for more information.\n");
    return USAGE_STATUS;
}

// Standard output for the whole run. After its first failed write nothing
// more is sent there, and the run fails once.
class standard_output {
  public:
    void write(const void* bytes, std::size_t size) {
        if (failed_ || size == 0) {
            return;
        }
        // fwrite need not set errno when it fails, so a stale value is cleared first; if it is
        // still 0 afterwards, fail() reports EIO.
        errno = 0;
        if (std::fwrite(bytes, 1, size, stdout) != size) {
            fail();
        }
    }
    // Flushes, so that what stands on standard output comes before the next
    // message on standard error.
    void flush() {
        errno = 0;
        if (!failed_ && std::fflush(stdout) != 0) {
            fail();
        }
    }
    bool failed() const { return failed_; }

  private:
    void fail() {
        const int error = errno != 0 ? errno : EIO;
        failed_ = true;
        write_error(std::string("kerv: stdout: cannot write: ") + std::strerror(error) + "\n");
    }
    bool failed_ = false;
};

}  // namespace

int run_command(std::span<const std::string_view> args) {
    parsed_command command = parse_command(args);
    switch (command.what) {
        case action::usage_error:
            return usage_error(command.error);
        case action::help:
            std::fputs(help_text().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case action::version:
            std::fputs("kerv " KERV_PROJECT_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case action::run:
            break;
    }
    const options& o = command.settings;
    const std::vector<input> inputs = gather_inputs(o);
    // The count is known only after gathering, and zero inputs are refused here just as two are.
    if (o.output_name && inputs.size() != 1) {
        return usage_error("option -o takes one input only");
    }

    job_setting setting;
    setting.settings = &o;
    setting.stdin_terminal = stdin_is_terminal();
    setting.stdout_terminal = stdout_is_terminal();
    const unsigned threads = o.threads != 0 ? o.threads : usable_cpus();

    standard_output out;
    if (o.what == mode::list) {
        const std::string heading = list_heading();
        out.write(heading.data(), heading.size());
    }
    outcome heaviest = outcome::ok;
    run_in_order(
        inputs.size(), threads,
        [&](std::size_t i) {
            // Running out of memory becomes an error result for this input alone, so the exception
            // does not leave the callback.
            try {
                return run_job(setting, inputs[i]);
            } catch (const std::bad_alloc&) {
                job_result result(o.talk);
                result.error(inputs[i].shown(), "out of memory");
                return result;
            }
        },
        [&](std::size_t, job_result& result) {
            // out and heaviest are changed without a lock, so two calls of this callback must not
            // overlap.
            out.write(result.out().data(), result.out().size());
            if (!result.messages().empty()) {
                out.flush();
                write_error(result.messages());
            }
            // std::max compares the enumerators by value, so outcome has to stay ordered from
            // mildest to gravest.
            heaviest = std::max(heaviest, result.status());
        });
    // A short output can still sit in stdio's buffer after fwrite succeeded, and a full disk then
    // shows only at this flush, so failed() is asked after it.
    out.flush();
    if (out.failed()) {
        heaviest = outcome::error;
    }
    return exit_status(heaviest);
}

}  // namespace kerv::cli
