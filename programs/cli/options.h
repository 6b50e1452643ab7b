// The command line of `kerv`: what each option means, read into one struct
// that the rest of the command works from. Parsing does no I/O, so tests can
// hold every spelling of every option to its meaning.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/messages.h"

namespace kerv::cli {

enum class mode { compress, decompress, test, list };
enum class verbosity { quiet, normal, verbose };

// The most files run at once that -T accepts: past it a typo such as -T1000
// would only cost memory.
inline constexpr unsigned MAX_THREADS = 256;

// The name that stands for standard input (as an operand) or standard output
// (as the name given to -o).
inline constexpr std::string_view STANDARD_STREAM = "-";

// What compressing appends to a name and restoring takes off, unless -S
// gives another.
inline constexpr std::string_view DEFAULT_SUFFIX = console::text::COMPRESSED_SUFFIX;

struct options {
    mode what = mode::compress;
    bool to_stdout = false;                  // -c
    std::optional<std::string> output_name;  // -o
    bool force = false;                      // -f
    bool remove_inputs = false;              // --rm (-k sets it back)
    bool recursive = false;                  // -r
    bool lossy_tail = false;                 // --lossy-tail: a lost tail is no warning
    bool json = false;                       // --json: -l as one JSON object a file
    std::string suffix{DEFAULT_SUFFIX};      // -S, --suffix
    unsigned threads = 0;                    // -T: 0 means the CPUs the process may use
    verbosity talk = verbosity::normal;      // -q, -v
    std::vector<std::string> files;          // operands; none means standard input
};

enum class action {
    run,         // `options` holds what to do.
    help,        // -h: print the help and succeed.
    version,     // -V: print the version and succeed.
    usage_error  // `error` says what is wrong with the command line.
};

struct parsed_command {
    action what = action::run;
    options settings;
    std::string error;  // Without the "kerv: " in front.
};

// Reads the arguments after the program name. Short options may be bundled
// (-dcf) and take their value joined or apart (-T4, -T 4, -oout); long ones
// take it after "=" or as the next argument. The last of -k/--rm and of
// -q/-v wins; of -d, -t and -l the strongest wins (-l, then -t, then -d), as
// gzip and zstd let -t and -l imply decoding. The levels -1 ... -9, --fast
// and --best are taken and change nothing: the output is fixed. "--" ends
// the options, and "-" is an operand, which may be given once.
parsed_command parse_command(std::span<const std::string_view> args);

// The text of -h.
std::string help_text();

}  // namespace kerv::cli
