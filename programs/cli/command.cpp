#include "cli/command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "cli/batch.h"
#include "cli/inputs.h"
#include "cli/job.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/system.h"
#include "console/messages.h"
#include "encode/thread_caps.h"
#include "kerv/kerv.hpp"
#include "platform/platform.h"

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
    void write(std::span<const std::uint8_t> bytes) {
        if (failed_ || bytes.empty()) {
            return;
        }
        if (const int error = out_.write_all(bytes); error != 0) {
            failed_ = true;
            write_error(std::string("kerv: stdout: cannot write: ") + std::strerror(error) + "\n");
        }
    }
    void write(std::string_view text) {
        write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Lines of text (a listing), with the line ends of the system's text.
    void write_lines(std::string_view text) {
        if (platform::LINE_END == "\n") {
            write(text);
            return;
        }
        std::string lines;
        lines.reserve(text.size() + text.size() / 32);
        for (const char c : text) {
            if (c == '\n') {
                lines += platform::LINE_END;
            } else {
                lines += c;
            }
        }
        write(lines);
    }
    bool failed() const { return failed_; }

  private:
    platform::file out_ = platform::file::standard_output();
    bool failed_ = false;
};

// Shares the threads out: once every file has been started, a file packed
// then gets its share of the threads that the files still running leave
// idle, but no more than Kervcomp asks for (WHOLE_RUN_MAX_THREADS): one
// input alone on 15 CPUs packed 0.4 to 0.6 ms sooner with that cap than
// with a thread for every CPU (docs/PERFORMANCE.md, "Threads").
// Before that every thread has a file of its own to run: a helper would
// only take a core from the next file, and costs a thread's start.
class thread_share {
  public:
    thread_share(unsigned threads, std::size_t files) : threads_(threads), files_(files) {}
    void enter() {
        ++started_;
        ++running_;
    }
    void leave() { --running_; }
    unsigned share() const {
        if (started_.load() < files_) {
            return 1;
        }
        return std::clamp(threads_ / std::max(1U, running_.load()), 1U,
                          kerv::WHOLE_RUN_MAX_THREADS);
    }

  private:
    const unsigned threads_;
    const std::size_t files_;
    std::atomic<std::size_t> started_{0};
    std::atomic<unsigned> running_{0};
};

}  // namespace

// The most helper threads that free replaced files (see run_command).
constexpr unsigned MOST_RELEASE_HELPERS = 64;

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
    if (o.output_name && inputs.size() != 1) {
        return usage_error("option -o takes one input only");
    }
    // Checked again once -r has walked: one stream holds one file.
    if (o.to_stdout && o.what == mode::compress && inputs.size() > 1) {
        return usage_error(std::string(console::text::ONE_STREAM_ONE_FILE));
    }

    // usable_cpus reads the cgroup's quota: once is enough.
    const unsigned threads = o.threads != 0 ? o.threads : usable_cpus();
    if (o.force && inputs.size() > 1) {
        // A batch that may replace its outputs lets the replaced files go
        // on helpers while it goes on. They mostly wait for the device, and
        // more waits at once end sooner: 2,000 files on 15 CPUs replaced in
        // a median of 147 ms with 60 helpers against 167 with 15 (5 rounds
        // in turns); on one CPU 4 and 1 did the same.
        platform::release_replaced_files_in_background(std::min(4 * threads, MOST_RELEASE_HELPERS));
    }
    // However the run ends, the helpers are done with it first.
    struct releasing {
        ~releasing() { platform::finish_releasing_replaced_files(); }
    } const released_by_the_end;
    thread_share share(threads, inputs.size());
    job_setting setting;
    setting.settings = &o;
    setting.stdin_terminal = stdin_is_terminal();
    setting.stdout_terminal = stdout_is_terminal();
    setting.pack_threads = [&share] { return share.share(); };
    standard_output out;
    if (inputs.size() == 1) {
        // One input: its output may leave as it is made.
        setting.write_standard_output = [&out](std::span<const std::uint8_t> bytes) {
            out.write(bytes);
            return !out.failed();
        };
    }

    // The heading and the totals frame the columns for a reader; -q and
    // --json leave the files' own lines alone, as gzip -lq does.
    const bool framed = o.what == mode::list && o.talk != verbosity::quiet && !o.json;
    if (framed) {
        out.write_lines(list_heading());
    }
    listed_file sums;
    std::size_t listed = 0;
    // Each output planned once ahead: whether any carries data for
    // standard output, and, where several threads share a batch, a first
    // look at every output name. The first look at a name that does not
    // exist takes its directory's lock, which the link of every new output
    // takes to write; made by all threads at once, looks and links queued
    // on it and slept (a batch of 2,000 new files on 15 threads: 1,000 to
    // 1,900 sleeps there, the CPUs idle for over half of the run). Made
    // here, in one pass, the jobs' own looks are answered from the system's
    // cache, and the links seldom wait. Each job still looks for itself when
    // it runs.
    bool carry_data = false;
    const bool look_ahead = threads > 1 && inputs.size() > 1;
    for (const input& in : inputs) {
        std::string name;
        const destination to = plan_output(o, in, name);
        carry_data = carry_data || to == destination::standard_output;
        if (look_ahead && to == destination::file) {
            static_cast<void>(name_taken(name));
        }
    }
    // Results that may wait, per thread, for the ones before them. Where
    // they carry data for standard output (up to 590 KB each) a few; where
    // they hold messages or a listing's line alone, enough that a file whose
    // thread the system sets aside for a while does not hold all the others
    // up.
    const std::size_t waiting = carry_data ? 4 : 64;
    outcome heaviest = outcome::ok;
    run_in_order(
        inputs.size(), threads, waiting,
        [&](std::size_t i) {
            // Counted from before the file is read: a file being read or
            // written holds its thread as much as one being packed.
            share.enter();
            struct leaving {
                thread_share& share;
                ~leaving() { share.leave(); }
            } const counted{share};
            try {
                return run_job(setting, inputs[i]);
            } catch (const std::bad_alloc&) {
                job_result result(o.talk);
                result.error(inputs[i].shown(), "out of memory");
                return result;
            }
        },
        [&](std::size_t, job_result& result) {
            if (o.what == mode::list) {
                const std::vector<std::uint8_t>& line = result.out();
                out.write_lines({reinterpret_cast<const char*>(line.data()), line.size()});
            } else {
                out.write(result.out());
            }
            if (!result.messages().empty()) {
                write_error(result.messages());
            }
            if (const auto& facts = result.listed()) {
                sums.compressed += facts->compressed;
                sums.restored += facts->restored;
                ++listed;
            }
            heaviest = std::max(heaviest, result.status());
        });
    if (framed && inputs.size() > 1 && listed > 0) {
        out.write_lines(list_totals(sums));
    }
    if (out.failed()) {
        heaviest = outcome::error;
    }
    return exit_status(heaviest);
}

int run_program(std::span<const std::string_view> args) noexcept {
    try {
        return run_command(args);
    } catch (const std::bad_alloc&) {
        write_error("kerv: out of memory\n");
        return 1;
    }
}

}  // namespace kerv::cli
