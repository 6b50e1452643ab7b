// The console side of platform.h on Windows. A console holds UTF-16 text:
// names are written to it and read from it in that form, so that 文件.txt
// shows and can be typed whatever the console's code page. Redirected
// streams carry bytes (UTF-8), through the C streams as on POSIX.
#include <conio.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace kerv::platform {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

constexpr wchar_t CTRL_Z = 0x1A;

}  // namespace

bool write_to_console(int stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!is_console(handle)) {
        return false;
    }
    std::fflush(stream == 2 ? stderr : stdout);  // Whatever went through the C stream first.
    std::wstring wide;
    std::wstring shown;
    // Bytes that are no UTF-8 (a name typed into a pipe in another code
    // page) are shown as they would be through the C stream.
    if (!windows::to_wide(text, wide)) {
        return false;
    }
    shown.reserve(wide.size() + wide.size() / 16);
    for (const wchar_t c : wide) {
        if (c == L'\n') {
            shown += L'\r';
        }
        shown += c;
    }
    std::size_t at = 0;
    while (at < shown.size()) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(shown.size() - at, 16384));
        if (!WriteConsoleW(handle, shown.data() + at, want, &written, nullptr) || written == 0) {
            break;  // A console gone away loses only the text.
        }
        at += written;
    }
    return true;
}

typed_line read_typed_line(std::string& line, std::size_t limit) {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(handle)) {
        return typed_line::not_a_console;
    }
    std::wstring wide;
    wchar_t chunk[256];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(handle, chunk, 256, &got, nullptr) || got == 0) {
            if (wide.empty()) {
                line.clear();
                return typed_line::end_of_input;
            }
            break;
        }
        wide.append(chunk, got);
        if (wide.back() == L'\n') {
            wide.pop_back();
            break;
        }
    }
    if (!wide.empty() && wide.back() == L'\r') {
        wide.pop_back();
    }
    if (!wide.empty() && wide.front() == CTRL_Z) {
        line.clear();
        return typed_line::end_of_input;  // The console's own end of input.
    }
    line = windows::to_utf8(wide);
    if (line.size() > limit) {
        line.resize(limit);
        return typed_line::too_long;
    }
    return typed_line::ok;
}

bool console_gives_single_keys() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

void wait_for_any_key() {
    if (!console_gives_single_keys()) {
        return;
    }
    const wint_t key = _getwch();
    if (key == 0 || key == 0xE0) {
        _getwch();  // A function or arrow key comes as two codes.
    }
}

}  // namespace kerv::platform
