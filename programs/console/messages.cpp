/*
 * Builds the messages whose wording depends on a file name, a size or an error number; fixed texts
 * are constants in the header. Each function returns a new string and prints nothing, so the
 * caller picks the stream. The tail messages work from size % 8 and share one reason text, so that
 * their explanations agree.
 */
#include "console/messages.h"

#include <cstdio>

#include "console/console.h"
#include "kerv/kerv.hpp"

namespace kerv::console::text {

std::string max_input_size() {
    const std::string digits = std::to_string(MAX_INPUT_SIZE);
    std::string shown;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 524288 gets one at i = 3,
        // with three left. Testing i > 0 stops a six-digit number from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            shown += ',';
        }
        shown += digits[i];
    }
    return shown;
}

std::string compressed_count(std::size_t size) {
    // Two 64-bit values of 16 hex digits each, with the words and the final null, take 55 bytes.
    char buffer[64];
    const auto value = static_cast<unsigned long>(size);
    std::snprintf(buffer, sizeof buffer, "\n%lX of %lX bytes compressed", value, value);
    return buffer;
}

std::string input_too_large(const std::string& name) {
    return "\ncannot compress " + name + ": it holds " + max_input_size() +
           " bytes or more, and the compressed format counts only smaller inputs";
}

std::string output_too_large(const std::string& name) {
    return "\ncannot compress " + name + ": its compressed form would reach " + max_input_size() +
           " bytes, more than the compressed format can count";
}

std::string tail_not_restored(const std::string& name, std::size_t size) {
    // A size of 20 leaves a tail of 4 and 17 leaves 1, which needs the singular. A multiple of 8
    // would announce 0 lost bytes, so callers must rule it out first.
    const std::size_t tail = size % 8;
    if (tail == 1) {
        return "\nwarning: the last 1 byte of " + name + " is " + std::string(TAIL_REASON);
    }
    return "\nwarning: the last " + std::to_string(tail) + " bytes of " + name + " are " +
           std::string(TAIL_REASON);
}

std::string tail_count(std::size_t size) {
    const std::size_t tail = size % 8;
    return "the last " + std::to_string(tail) + (tail == 1 ? " byte is" : " bytes are");
}

std::string kept_for_tail(std::size_t size) {
    return "not removed: " + tail_count(size) + " " + std::string(TAIL_REASON);
}

namespace {

// With at_least set, count is a bound already passed, not a total: 1 gives "more than 1 byte".
std::string byte_count(std::size_t count, bool at_least) {
    return (at_least ? "more than " : "") + std::to_string(count) +
           (count == 1 ? " byte" : " bytes");
}

}  // namespace

std::string kept_for_trailing(std::size_t count, bool at_least) {
    return "not removed: " + byte_count(count, at_least) +
           " after its padding would be lost with it";
}

std::string trailing_ignored(std::size_t count, bool at_least) {
    return byte_count(count, at_least) + " after the padding ignored";
}

std::string name_output_prompt(const std::string& failed_name) {
    return "\ncouldn't open " + failed_name + "\nName output file: ";
}

// The error is an errno value, which with_reason turns into words through strerror.
std::string cannot_read(const std::string& name, int error) {
    return with_reason("\ncannot read " + name, error);
}

std::string cannot_write(const std::string& name, int error) {
    return with_reason("\ncannot write " + name, error);
}

std::string input_ended(std::string_view what) {
    return "\nstandard input ended before " + std::string(what) + " was named";
}

}  // namespace kerv::console::text
