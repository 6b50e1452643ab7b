#include <cstdio>
#include <string>

#include "console/console.h"

namespace kerv::console {

line_status read_line(std::FILE* in, std::string& line) {
    line.clear();
    bool any = false;
    bool too_long = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        // Keep one byte past the limit so that a "\r" that turns out to be
        // part of the terminator is not mistaken for a byte too many.
        if (line.size() <= MAX_TYPED_NAME) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    if (!any) {
        return line_status::end_of_input;
    }
    if (c == '\n' && !line.empty() && line.back() == '\r' && !too_long) {
        line.pop_back();
    }
    if (too_long || line.size() > MAX_TYPED_NAME) {
        line.resize(MAX_TYPED_NAME);
        return line_status::too_long;
    }
    return line_status::ok;
}

namespace {

// A name typed at a console that gives UTF-16 text (Windows) is read in that
// form; anything else is read as bytes.
line_status read_answer(std::string& line) {
    switch (platform::read_typed_line(line, MAX_TYPED_NAME)) {
        case platform::typed_line::ok:
            return line_status::ok;
        case platform::typed_line::too_long:
            return line_status::too_long;
        case platform::typed_line::end_of_input:
            return line_status::end_of_input;
        case platform::typed_line::not_a_console:
            break;
    }
    return read_line(stdin, line);
}

}  // namespace

bool settle_name(std::string& name,
                 const std::function<std::string(const std::string&)>& prompt_for,
                 const std::function<bool(const std::string&)>& accept) {
    bool usable = true;
    for (;;) {
        if (usable && !name.empty() && name.find('\0') == std::string::npos && accept(name)) {
            return true;
        }
        say(prompt_for(name));
        const line_status status = read_answer(name);
        if (status == line_status::end_of_input) {
            return false;
        }
        usable = status == line_status::ok;
    }
}

bool settle_name(std::string& name, std::string_view prompt,
                 const std::function<bool(const std::string&)>& accept) {
    return settle_name(
        name, [prompt](const std::string&) { return std::string(prompt); }, accept);
}

}  // namespace kerv::console
