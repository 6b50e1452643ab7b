#include "cli/quote.h"

#include <cstddef>
#include <cstdint>

namespace kerv::cli {
namespace {

// The length of the printable UTF-8 character at the start of `text`, or 0
// for a byte to escape: a control character (C0, DEL, C1), a line or
// paragraph separator, or a byte that does not start a whole character.
std::size_t printable_length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x20 || lead == 0x7F) {
        return 0;
    }
    if (lead < 0x80) {
        return 1;
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length) {
        return 0;
    }
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past Unicode's end are no
    // characters.
    constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    if (code <= 0x9F || code == 0x2028 || code == 0x2029) {
        return 0;
    }
    return length;
}

// Characters a shell reads as more than themselves: the name is quoted.
bool special_anywhere(char c) {
    switch (c) {
        case ' ':
        case '!':
        case '"':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '[':
        case '\\':
        case '^':
        case '`':
        case '|':
            return true;
        default:
            return false;
    }
}

bool needs_quotes(std::string_view name) {
    if (name.empty() || name[0] == '#' || name[0] == '~' || name == "{" || name == "}") {
        return true;
    }
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = printable_length(name.substr(i));
        if (length == 0 || special_anywhere(name[i])) {
            return true;
        }
        i += length;
    }
    return false;
}

// Whether double quotes alone would show the name: it has a single quote
// and nothing that double quotes treat specially or that must be escaped.
bool fits_double_quotes(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = printable_length(name.substr(i));
        if (length == 0 || name[i] == '"' || name[i] == '$' || name[i] == '`' || name[i] == '\\') {
            return false;
        }
        i += length;
    }
    return true;
}

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            out += '\\';
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + (byte >> 3 & 7));
            out += static_cast<char>('0' + (byte & 7));
    }
}

}  // namespace

std::string shell_quoted(std::string_view name) {
    if (!needs_quotes(name)) {
        return std::string(name);
    }
    if (name.find('\'') != std::string_view::npos && fits_double_quotes(name)) {
        std::string out;
        out.reserve(name.size() + 2);
        out.push_back('"');
        out.append(name);
        out.push_back('"');
        return out;
    }
    std::string out = "'";
    bool escaping = false;  // Inside a $'...' run.
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = printable_length(name.substr(i));
        if (length == 0) {
            if (!escaping) {
                out += "'$'";
                escaping = true;
            }
            append_escape(out, static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        if (escaping) {
            out += "''";
            escaping = false;
        }
        if (name[i] == '\'') {
            out += "'\\''";
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    out += '\'';
    return out;
}

}  // namespace kerv::cli
