#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"

namespace kerv::console {

namespace {

// Where say() writes: standard output, unless that carries the data.
std::FILE* dialogue = nullptr;

}  // namespace

void keep_standard_output_for_data() {
    std::fflush(stdout);
    dialogue = stderr;
}

// A console that has gone away (EPIPE) loses only the text: nothing here
// reports it, and the run goes on to write its output whole.
void say(std::string_view text) {
    std::FILE* to = dialogue != nullptr ? dialogue : stdout;
    if (platform::write_to_console(to == stderr ? 2 : 1, text)) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

void complain(std::string_view text) {
    std::fflush(stdout);  // Keep both streams in the order the user sees them.
    if (platform::write_to_console(2, text)) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string with_reason(std::string_view what, int error) {
    std::string text(what);
    text += ": ";
    text += std::strerror(error);
    return text;
}

void pause() {
    if (!platform::standard_input_is_terminal()) {
        return;
    }
    // A Windows console gives single keys, and the command processor's
    // own PAUSE asks for any of them, then ends the line.
    if (platform::console_gives_single_keys()) {
        say("Press any key to continue . . . ");
        platform::wait_for_any_key();
        say("\n");
        return;
    }
    say("Press Enter to continue . . .");
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

}  // namespace kerv::console
