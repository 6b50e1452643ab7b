// One file's run: compress, restore, test or list it, and say how it went.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "cli/job_result.h"
#include "cli/options.h"
#include "platform/platform.h"

namespace kerv::cli {

// One operand, or one file found under a directory operand.
struct input {
    std::string name;
    bool standard = false;  // Standard input; `name` is then STANDARD_STREAM.
    // When set, the file is not run and this is its error (a directory
    // without -r, an output already planned for an earlier file).
    std::string refusal;
    // When set, the file is not run and this is said with -v (a name -r
    // passes over).
    std::string skipped;
    // For a file -r found: the directory it is in, held open since the walk
    // looked at it, and its name there. It is read, written beside and
    // removed through that directory alone, so that a directory swapped for
    // a link after the walk leads nowhere else.
    std::shared_ptr<const platform::directory> dir;
    std::string leaf;

    // The name messages use.
    std::string shown() const { return standard ? "stdin" : name; }
};

// What a run may know of the process around it.
struct job_setting {
    const options* settings = nullptr;
    bool stdin_terminal = false;
    bool stdout_terminal = false;
    // Threads one input may be packed on, asked when its packing starts:
    // where fewer files than threads are running, a file gets the idle ones.
    std::function<unsigned()> pack_threads = [] { return 1U; };
    // Set where a run's output may go to standard output as it is made (one
    // input alone, so that no other output can come between): writes the
    // bytes there, and returns false once a write has failed, which it has
    // then reported. Where it is set, standard input restored to standard
    // output streams through the decoder.
    std::function<bool(std::span<const std::uint8_t>)> write_standard_output;
};

enum class destination { nothing, standard_output, file, refused };

// Where the run of `in` writes, and in `name` the file's name: for
// `refused`, `name` is the reason (a name to restore without ".cmp").
destination plan_output(const options& o, const input& in, std::string& name);

job_result run_job(const job_setting& setting, const input& in);

}  // namespace kerv::cli
