/*
 * Converts text between UTF-8 and UTF-16 and maps Win32 error codes to errno numbers. Both
 * conversions ask the system twice: first without a buffer to learn the length, then to fill a
 * string of that size. Going to UTF-16 reports malformed input, while coming back yields an empty
 * string on failure.
 */
#include "platform/windows_text.h"

#include <cerrno>
#include <climits>

namespace kerv::platform::windows {

bool to_wide(std::string_view text, std::wstring& out) {
    out.clear();
    // The system call fails on a length of zero, so empty text has to succeed here.
    if (text.empty()) {
        return true;
    }
    // Lengths are passed as int; a larger size would not survive the cast below.
    if (text.size() > INT_MAX) {
        return false;
    }
    const int length = static_cast<int>(text.size());
    // With an explicit length the view needs no terminator and none is counted: the two bytes of
    // "é" give 1.
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(needed));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(),
                               needed) == needed;
}

std::wstring to_wide_or_empty(std::string_view text) {
    std::wstring out;
    // Invalid and empty text look alike here; to_wide tells them apart.
    return to_wide(text, out) ? out : std::wstring();
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // With flags 0 an unpaired surrogate becomes U+FFFD instead of failing, so such a name does
    // not convert back to itself.
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

int error_number(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        // ERROR_SUCCESS lands here too, so a code is only meaningful after a failure.
        default:
            return EIO;
    }
}

// Call it straight after the failing call on the same thread, since later Win32 calls may
// overwrite the code.
int last_error() {
    return error_number(GetLastError());
}

}  // namespace kerv::platform::windows
