// What the Windows side of the platform layer shares: names go to the
// system as UTF-16 and come back as UTF-8, and the system's error codes are
// told as the <cerrno> numbers the rest of the programs speak.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace kerv::platform::windows {

// False when `text` is not valid UTF-8 (no file could have that name).
bool to_wide(std::string_view text, std::wstring& out);
std::wstring to_wide_or_empty(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The error number closest to a Win32 error code, EIO for those with no
// counterpart.
int error_number(DWORD code);
// The same for GetLastError().
int last_error();

}  // namespace kerv::platform::windows
