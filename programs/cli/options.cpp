#include "cli/options.h"

#include <charconv>

namespace kerv::cli {
namespace {

// Each switch sets one thing; the options that take a value are handled apart.
bool apply_switch(char letter, options& o) {
    switch (letter) {
        case 'd':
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
        default:
            return false;
    }
}

struct long_switch {
    std::string_view name;
    char letter;  // The short switch it stands for; 0 for --rm.
};
constexpr long_switch LONG_SWITCHES[] = {
    {"decompress", 'd'}, {"stdout", 'c'},  {"keep", 'k'}, {"rm", 0},
    {"force", 'f'},      {"test", 't'},    {"list", 'l'}, {"recursive", 'r'},
    {"quiet", 'q'},      {"verbose", 'v'}, {"help", 'h'}, {"version", 'V'},
};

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

class parser {
  public:
    explicit parser(std::span<const std::string_view> args) : args_(args) {}

    parsed_command run() {
        bool options_ended = false;
        for (next_ = 0; next_ < args_.size() && result_.error.empty();) {
            const std::string_view arg = args_[next_++];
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
        if (!result_.error.empty()) {
            result_.what = action::usage_error;
        } else if (result_.what == action::run) {
            check_combination();
        }
        return std::move(result_);
    }

  private:
    void fail(std::string text) {
        if (result_.error.empty()) {
            result_.error = std::move(text);
        }
    }

    // The value of an option: what follows it in the same argument, or the
    // next argument.
    bool take_value(std::string_view joined, std::string_view shown, std::string_view& value) {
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

    void set_threads(std::string_view value, std::string_view shown) {
        if (!read_threads(value, result_.settings.threads)) {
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
            if (letter == 'T' || letter == 'o') {
                if (!take_value(letters.substr(i + 1), shown, value)) {
                    return;
                }
                if (letter == 'T') {
                    set_threads(value, shown);
                } else {
                    result_.settings.output_name = std::string(value);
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
        const std::string_view name = text.substr(0, equals);
        const std::string shown = "--" + std::string(name);
        if (name == "threads") {
            std::string_view value;
            if (equals != std::string_view::npos) {
                set_threads(text.substr(equals + 1), shown);
            } else if (take_value({}, shown, value)) {
                set_threads(value, shown);
            }
            return;
        }
        for (const long_switch& known : LONG_SWITCHES) {
            if (known.name != name) {
                continue;
            }
            if (equals != std::string_view::npos) {
                fail("option " + shown + " takes no value");
            } else if (known.letter == 0) {
                result_.settings.remove_inputs = true;
            } else if (known.letter == 'h') {
                request(action::help);
            } else if (known.letter == 'V') {
                request(action::version);
            } else {
                apply_switch(known.letter, result_.settings);
            }
            return;
        }
        fail("unknown option " + shown);
    }

    void check_combination() {
        const options& o = result_.settings;
        if (!o.output_name) {
            return;
        }
        if (o.what == mode::test || o.what == mode::list) {
            fail("option -o does not go with -t or -l, which write no file");
        } else if (o.to_stdout) {
            fail("options -c and -o cannot both be given");
        } else if (o.files.size() > 1) {
            fail("option -o takes one input only");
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
    return "Usage: kerv [OPTION]... [FILE]...\n"
           "Compress each FILE to FILE.cmp, or with -d restore each NAME.cmp to NAME.\n"
           "With no FILE, or when FILE is -, read standard input and write standard output.\n"
           "\n"
           "  -d, --decompress  restore instead of compress\n"
           "  -c, --stdout      write to standard output; keep the inputs\n"
           "  -o FILE           write to FILE (one input only; - is standard output)\n"
           "  -k, --keep        keep the inputs (the default)\n"
           "      --rm          remove each input once its output is complete\n"
           "  -f, --force       replace existing outputs; read or write compressed data\n"
           "                    from or to a terminal\n"
           "  -t, --test        decode each file and write nothing\n"
           "  -l, --list        sizes, ratio and exactness of each compressed file\n"
           "  -r, --recursive   walk directories\n"
           "  -T, --threads=N   run N files at once (0, the default: the usable CPUs)\n"
           "  -q, --quiet       no messages but errors\n"
           "  -v, --verbose     a line for each file\n"
           "  -h, --help        show this help and exit\n"
           "  -V, --version     show the version and exit\n"
           "\n"
           "Inputs of 524,288 bytes or more cannot be compressed. The last n mod 8 bytes of\n"
           "an input are never restored (a warning, exit status 2).\n"
           "Exit status: 0 all went well, 1 a file failed, 2 only warnings.\n";
}

}  // namespace kerv::cli
