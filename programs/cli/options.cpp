/*
 * Turns a list of arguments into one parsed_command by walking it left to right with a single
 * cursor. Operands are collected as they come, and short and long spellings meet in the same
 * letter codes, so each option has one place where it takes effect. The first error stops the
 * walk. The settings are checked against one another only after a walk that found no error and no
 * request for help or version, so those checks see the final settings whatever order the options
 * came in.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>

#include "console/messages.h"

namespace kerv::cli {
namespace {

namespace text = console::text;

// The long switches without a letter of their own stand for these codes.
constexpr char REMOVE_INPUTS = 1;  // --rm
constexpr char LOSSY_TAIL = 2;     // --lossy-tail
constexpr char JSON = 3;           // --json
// Any digit from 1 to 9 would do here: apply_switch accepts the whole range and stores none of it.
constexpr char ANY_LEVEL = '6';    // --fast and --best: levels, as -1 ... -9 are

// Each switch sets one thing; the options that take a value are handled apart.
bool apply_switch(char letter, options& o) {
    switch (letter) {
        case 'd':
            // Moves on from compress only, so a stronger mode given earlier stands: -td and -dt
            // both end as test, and -ld stays list.
            if (o.what == mode::compress) {
                o.what = mode::decompress;
            }
            return true;
        case 't':
            if (o.what != mode::list) {
                o.what = mode::test;
            }
            return true;
        case 'l':
            o.what = mode::list;
            return true;
        case 'c':
            o.to_stdout = true;
            return true;
        case 'k':
            o.remove_inputs = false;
            return true;
        case REMOVE_INPUTS:
            o.remove_inputs = true;
            return true;
        case 'f':
            o.force = true;
            return true;
        case 'r':
            o.recursive = true;
            return true;
        case 'q':
            o.talk = verbosity::quiet;
            return true;
        case 'v':
            o.talk = verbosity::verbose;
            return true;
        case LOSSY_TAIL:
            o.lossy_tail = true;
            return true;
        case JSON:
            o.json = true;
            return true;
        default:
            // A level, taken so that the wrappers and scripts that pass one
            // work: every level writes the same bytes.
            return letter >= '1' && letter <= '9';
    }
}

struct long_switch {
    std::string_view name;
    char letter;  // The short switch it stands for, or one of the codes above.
};
constexpr long_switch LONG_SWITCHES[] = {
    {"decompress", 'd'},
    {"stdout", 'c'},
    {"keep", 'k'},
    {"rm", REMOVE_INPUTS},
    {"force", 'f'},
    {"test", 't'},
    {"list", 'l'},
    {"recursive", 'r'},
    {"quiet", 'q'},
    {"verbose", 'v'},
    {"help", 'h'},
    {"version", 'V'},
    {"lossy-tail", LOSSY_TAIL},
    {"json", JSON},
    {"fast", ANY_LEVEL},
    {"best", ANY_LEVEL},
};

// The options that take a value, by their letter.
constexpr bool takes_value(char letter) {
    return letter == 'T' || letter == 'o' || letter == 'S';
}
struct long_valued {
    std::string_view name;
    char letter;
};
constexpr long_valued LONG_VALUED[] = {{"threads", 'T'}, {"suffix", 'S'}};

// Accepts a whole decimal number from 0 to MAX_THREADS and leaves `threads` untouched on failure.
// from_chars skips no spaces and takes no plus sign, and it stops at the first character it can't
// use, so "4x" parses as 4 but is refused because `stop` is short of the end. A number too large
// for unsigned comes back as an error, and 257 fails the last test.
bool read_threads(std::string_view text, unsigned& threads) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value > MAX_THREADS) {
        return false;
    }
    threads = value;
    return true;
}

// Holds the state of one parse. It serves for a single run(), which moves the result out at the
// end; the argument views must stay valid until then, while names and values are copied into the
// result.
class parser {
  public:
    explicit parser(std::span<const std::string_view> args) : args_(args) {}

    parsed_command run() {
        bool options_ended = false;
        for (next_ = 0; next_ < args_.size() && result_.error.empty();) {
            // The cursor moves past the argument before it is handled, so take_value finds the
            // following one at next_ and consumes it, and the loop then carries on after the
            // value.
            const std::string_view arg = args_[next_++];
            // The size test makes "-" and an empty argument operands, and keeps arg[1] below in
            // range. After the first "--" even a second "--" is an operand.
            if (options_ended || arg.size() < 2 || arg[0] != '-') {
                result_.settings.files.emplace_back(arg);
            } else if (arg == "--") {
                options_ended = true;
            } else if (arg[1] == '-') {
                long_option(arg.substr(2));
            } else {
                short_options(arg.substr(1));
            }
        }
        // An error outranks help or version: "-h --bogus" is a usage error. A plain request for
        // help skips the combination check, so "-h --json" still shows the help.
        if (!result_.error.empty()) {
            result_.what = action::usage_error;
        } else if (result_.what == action::run) {
            check_combination();
        }
        return std::move(result_);
    }

  private:
    void fail(std::string text) {
        // The first message is kept, since a later one could be a mere consequence of it.
        if (result_.error.empty()) {
            result_.error = std::move(text);
        }
    }

    // The value of an option: what follows it in the same argument, or the
    // next argument.
    bool take_value(std::string_view joined, std::string_view shown, std::string_view& value) {
        // An empty `joined` means nothing was attached, so the next argument is taken whatever it
        // looks like: "-o -d" names the output "-d". With no argument left, fail() has already
        // recorded the message when false is returned, and callers just leave.
        if (!joined.empty()) {
            value = joined;
            return true;
        }
        if (next_ < args_.size()) {
            value = args_[next_++];
            return true;
        }
        fail("option " + std::string(shown) + " needs a value");
        return false;
    }

    void set_value(char letter, std::string_view value, std::string_view shown) {
        options& o = result_.settings;
        if (letter == 'o') {
            o.output_name = std::string(value);
        } else if (letter == 'S') {
            // An empty suffix would make each output its own input, and
            // one with a slash would write into another directory.
            if (value.empty() || value.find('/') != std::string_view::npos) {
                fail("option " + std::string(shown) +
                     " takes a suffix that is not empty and has no '/', not '" +
                     std::string(value) + "'");
            }
            o.suffix = std::string(value);
        } else if (!read_threads(value, o.threads)) {
            fail("option " + std::string(shown) + " takes a number of threads from 0 to " +
                 std::to_string(MAX_THREADS) + ", not '" + std::string(value) + "'");
        }
    }

    void request(action wanted) {
        // --help wins over --version, as in most tools: both end the run.
        if (result_.what != action::help) {
            result_.what = wanted;
        }
    }

    void short_options(std::string_view letters) {
        for (std::size_t i = 0; i < letters.size() && result_.error.empty(); ++i) {
            const char letter = letters[i];
            const std::string shown = std::string("-") + letter;
            std::string_view value;
            // The rest of the bundle is the value, so an option with a value ends it: "-dT4" sets
            // decompress and then 4 threads, while "-T4d" hands "4d" to read_threads and fails.
            // The return keeps those characters from being read as switches too.
            if (takes_value(letter)) {
                if (take_value(letters.substr(i + 1), shown, value)) {
                    set_value(letter, value, shown);
                }
                return;
            }
            if (letter == 'h') {
                request(action::help);
            } else if (letter == 'V') {
                request(action::version);
            } else if (!apply_switch(letter, result_.settings)) {
                fail("unknown option " + shown);
            }
        }
    }

    void long_option(std::string_view text) {
        const std::size_t equals = text.find('=');
        // Without "=", `equals` is npos and substr gives the whole text. "threads=4" splits at 7
        // into "threads" and "4". Names must match in full; an abbreviation such as "--thread" is
        // unknown.
        const std::string_view name = text.substr(0, equals);
        const std::string shown = "--" + std::string(name);
        for (const long_valued& known : LONG_VALUED) {
            if (known.name != name) {
                continue;
            }
            std::string_view value;
            if (equals != std::string_view::npos) {
                // The value goes straight to set_value even when empty: "--threads=" is refused
                // there, where take_value would have swallowed the next argument instead.
                set_value(known.letter, text.substr(equals + 1), shown);
            } else if (take_value({}, shown, value)) {
                set_value(known.letter, value, shown);
            }
            return;
        }
        for (const long_switch& known : LONG_SWITCHES) {
            if (known.name != name) {
                continue;
            }
            if (equals != std::string_view::npos) {
                fail("option " + shown + " takes no value");
            } else if (known.letter == 'h') {
                request(action::help);
            } else if (known.letter == 'V') {
                request(action::version);
            } else {
                // The result can be ignored because every letter in LONG_SWITCHES that reaches
                // this point is one apply_switch knows.
                apply_switch(known.letter, result_.settings);
            }
            return;
        }
        fail("unknown option " + shown);
    }

    // Refuses settings that are each valid but cannot work together, and reports one clash at
    // most. It needs the final mode and the full list of operands, which is why "--json -l" passes
    // although --json comes first.
    void check_combination() {
        const options& o = result_.settings;
        if (std::count(o.files.begin(), o.files.end(), STANDARD_STREAM) > 1) {
            fail(std::string(text::STDIN_TWICE));
        } else if (o.json && o.what != mode::list) {
            fail("option --json goes with -l only");
        } else if (o.output_name) {
            if (o.what == mode::test || o.what == mode::list) {
                fail("option -o does not go with -t or -l, which write no file");
            } else if (o.to_stdout) {
                fail("options -c and -o cannot both be given");
            } else if (o.files.size() > 1) {
                fail("option -o takes one input only");
            }
        } else if (o.to_stdout && o.what == mode::compress && o.files.size() > 1) {
            fail(std::string(text::ONE_STREAM_ONE_FILE));
        }
        if (!result_.error.empty()) {
            result_.what = action::usage_error;
        }
    }

    std::span<const std::string_view> args_;
    std::size_t next_ = 0;
    parsed_command result_;
};

}  // namespace

parsed_command parse_command(std::span<const std::string_view> args) {
    return parser(args).run();
}

std::string help_text() {
    const std::string suffix(DEFAULT_SUFFIX);
    // Adjacent literals are joined before any + applies, so the first + already has the
    // std::string `suffix` on its right. The suffix shown comes from DEFAULT_SUFFIX and does not
    // reflect a -S given on the same command line.
    return "Usage: kerv [OPTION]... [FILE]...\n"
           "Compress each FILE to FILE" +
           suffix + ", or with -d restore each NAME" + suffix +
           " to NAME.\n"
           "With no FILE, or when FILE is -, read standard input and write standard output.\n"
           "\n"
           "  -d, --decompress  restore instead of compress\n"
           "  -c, --stdout      write to standard output; keep the inputs (one input only\n"
           "                    when compressing)\n"
           "  -o FILE           write to FILE (one input only; - is standard output)\n"
           "  -k, --keep        keep the inputs (the default)\n"
           "      --rm          remove each input once its output is complete, unless it\n"
           "                    cannot be restored whole\n"
           "  -f, --force       replace existing outputs; read or write compressed data\n"
           "                    from or to a terminal\n"
           "  -t, --test        decode each file and write nothing\n"
           "  -l, --list        sizes, ratio and exactness of each compressed file\n"
           "      --json        list each file as one JSON object a line\n"
           "  -r, --recursive   walk directories\n"
           "  -S, --suffix=SUF  use SUF instead of " +
           suffix +
           "\n"
           "  -T, --threads=N   run N files at once (0, the default: the usable CPUs)\n"
           "      --lossy-tail  accept the loss of the last n mod 8 bytes: no warning\n"
           "  -q, --quiet       no messages but errors\n"
           "  -v, --verbose     a line for each file\n"
           "  -h, --help        show this help and exit\n"
           "  -V, --version     show the version and exit\n"
           "\n"
           "Levels (-1 ... -9, --fast, --best) are taken and ignored: the output is the\n"
           "same at any level.\n"
           "Inputs of " +
           console::text::max_input_size() +
           " bytes or more cannot be compressed. The last n mod 8 bytes of\n"
           "an input are never restored (a warning, exit status 2).\n"
           "Exit status: 0 all went well, 1 a file failed, 2 only warnings.\n";
}

}  // namespace kerv::cli
