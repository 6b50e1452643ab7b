/*
 * Messages go out as raw bytes and are flushed at once; pause prompts through say before it waits.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"

namespace kerv::console {

void say(std::string_view text) {
    // A string_view need not end in NUL, so its size bounds the write.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void complain(std::string_view text) {
    std::fflush(stdout);  // Keep both streams in the order the user sees them.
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
    if (isatty(STDIN_FILENO) == 0) {
        return;
    }
    say("Press Enter to continue . . .");
    int c;
    // Drops whatever was typed before Enter; end of input ends the wait too.
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

}  // namespace kerv::console
