// The Windows side of platform.h. Every name is UTF-8 here and UTF-16 at the
// system: files are opened through the wide API, and the command line is
// taken in its UTF-16 form, so that names outside the console's code page
// (données.txt, файл.txt, 文件.txt) work.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_text.h"

// After windows.h, which it builds on.
#include <shellapi.h>

namespace kerv::platform {

struct handle_access {
    static file make(std::intptr_t handle, bool owned) { return file(handle, owned); }
};

namespace {

using windows::last_error;
using windows::to_utf8;
using windows::to_wide;

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t number_of(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;

file_time time_from(const FILETIME& time) {
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    file_time out;
    out.seconds = ticks / TICKS_PER_SECOND - SECONDS_1601_TO_1970;
    out.nanoseconds = static_cast<std::uint32_t>(ticks % TICKS_PER_SECOND) * 100u;
    return out;
}

LARGE_INTEGER ticks_from(const file_time& time) {
    LARGE_INTEGER ticks;
    ticks.QuadPart = (time.seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND +
                     static_cast<std::int64_t>(time.nanoseconds / 100u);
    return ticks;
}

void fill_kind_and_bits(DWORD attributes, std::uint64_t size, const FILETIME& modified,
                        file_info& out) {
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.kind = directory ? file_kind::directory : file_kind::regular;
    out.size = size;
    // Windows keeps one bit of this: read-only. It is told, and set, as the
    // write bits of a mode.
    const std::uint32_t all = directory ? 0777u : 0666u;
    out.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? all & ~0222u : all;
    out.modified = time_from(modified);
    out.changed = out.modified;
}

// Wine gives a file handle that the process inherited from a Linux parent
// (a redirected standard stream) no volume, so GetFileInformationByHandle
// fails on it. Its file index is still known; the volume stays 0, which
// is_standard_output allows for.
int info_without_volume(HANDLE handle, file_info& out) {
    FILE_ID_INFO id{};
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return last_error();
    }
    std::uint64_t index = 0;
    std::memcpy(&index, id.FileId.Identifier, sizeof index);
    out.id = {id.VolumeSerialNumber, index};
    FILETIME modified;
    modified.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart);
    modified.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32);
    fill_kind_and_bits(basic.FileAttributes,
                       static_cast<std::uint64_t>(standard.EndOfFile.QuadPart), modified, out);
    return 0;
}

// The identity and kind of an open handle. Only files on a disk have a
// volume serial and a file index; a device or a pipe keeps the zero id,
// and is never replaced, so its identity never decides a removal.
int info_of_handle(HANDLE handle, file_info& out) {
    out = file_info{};
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
            return last_error();
        }
        out.kind = file_kind::other;
        out.permissions = 0666u;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return info_without_volume(handle, out);
    }
    out.id = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    fill_kind_and_bits(info.dwFileAttributes,
                       (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                       info.ftLastWriteTime, out);
    return 0;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name component holds up to 255 UTF-16 units.
constexpr std::size_t LONGEST_COMPONENT = 255;

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// `name` for the wide API. A component longer than any file system takes
// is told as such (ENAMETOOLONG), not as a file that is not there, so that
// a name that can never be made is not mistaken for one still to create.
int wide_name(const std::string& name, std::wstring& out) {
    if (!to_wide(name, out) || out.empty()) {
        return ENOENT;
    }
    std::size_t run = 0;
    for (const wchar_t c : out) {
        run = is_separator(c) ? 0 : run + 1;
        if (run > LONGEST_COMPONENT) {
            return ENAMETOOLONG;
        }
    }
    return 0;
}

// Opens `name` as CreateFileW does, with the error as an error number.
int open_wide(const std::string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags,
              HANDLE& out) {
    out = INVALID_HANDLE_VALUE;
    std::wstring wide;
    if (const int error = wide_name(name, wide); error != 0) {
        return error;
    }
    out = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return out == INVALID_HANDLE_VALUE ? last_error() : 0;
}

// The temporary files not yet renamed or removed, which Ctrl+C, Ctrl+Break
// and the closing of the console remove. The console's handler runs on a
// thread of its own; it takes the lock and keeps it, so that no thread
// makes or renames a temporary file after the handler removed them.
SRWLOCK temporaries_lock = SRWLOCK_INIT;
std::vector<std::wstring>& pending_temporaries() {
    static auto* pending = new std::vector<std::wstring>();  // Outlives every thread.
    return *pending;
}

class temporaries_held {
  public:
    temporaries_held() { AcquireSRWLockExclusive(&temporaries_lock); }
    ~temporaries_held() { ReleaseSRWLockExclusive(&temporaries_lock); }
    temporaries_held(const temporaries_held&) = delete;
    temporaries_held& operator=(const temporaries_held&) = delete;
};

void forget_temporary_locked(const std::wstring& temporary) {
    auto& pending = pending_temporaries();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (*it == temporary) {
            pending.erase(it);
            return;
        }
    }
}

BOOL WINAPI on_console_break(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    AcquireSRWLockExclusive(&temporaries_lock);
    for (const std::wstring& temporary : pending_temporaries()) {
        // Open with FILE_SHARE_DELETE, so the name goes at once and the
        // data when the process ends.
        DeleteFileW(temporary.c_str());
    }
    pending_temporaries().clear();
    // Not released: the process ends with the next handler, Windows' own,
    // which gives the usual status of a run stopped by Ctrl+C.
    return FALSE;
}

// Letters for the random part: safe in any file name.
constexpr char NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t RANDOM_LETTERS = 8;
// Room is kept for "." + ".kerv-" + the random part.
constexpr std::size_t LONGEST_KEPT_BASE = LONGEST_COMPONENT - 1 - 6 - RANDOM_LETTERS;

std::string random_part() {
    // Only the exclusive create makes the name safe; the random part just
    // keeps collisions rare, so a mix of the clock and the process will do.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    std::uint64_t mix = static_cast<std::uint64_t>(now.QuadPart) ^
                        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                        static_cast<std::uint64_t>(GetCurrentThreadId());
    // Threads of one process may ask within one tick of the clock.
    static std::atomic<std::uint64_t> calls{0};
    mix += (calls.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    std::string part;
    for (std::size_t i = 0; i < RANDOM_LETTERS; ++i) {
        mix = mix * 6364136223846793005u + 1442695040888963407u;
        part += NAME_LETTERS[(mix >> 33) % (sizeof NAME_LETTERS - 1)];
    }
    return part;
}

}  // namespace

int file::read(std::span<std::uint8_t> into, std::size_t& got) {
    got = 0;
    // ReadFile takes a 32-bit count; a shorter read is what callers expect.
    const DWORD want = into.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(into.size());
    DWORD n = 0;
    if (!ReadFile(handle_of(handle_), into.data(), want, &n, nullptr)) {
        // A pipe whose writer has gone has simply ended.
        const DWORD code = GetLastError();
        return code == ERROR_BROKEN_PIPE ? 0 : windows::error_number(code);
    }
    got = n;
    return 0;
}

int file::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD want =
            bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD n = 0;
        if (!WriteFile(handle_of(handle_), bytes.data(), want, &n, nullptr)) {
            return last_error();
        }
        if (n == 0) {
            return EIO;
        }
        bytes = bytes.subspan(n);
    }
    return 0;
}

int file::info(file_info& out) const {
    return info_of_handle(handle_of(handle_), out);
}

// Owner and group have no counterpart that a copy could keep here (files
// take their owner from the process and their rights from the folder), so
// they are left alone; the read-only bit and the modification time are set.
int file::set_metadata(std::uint32_t permissions, std::int64_t, std::int64_t,
                       const file_time* modified) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle_of(handle_), FileBasicInfo, &basic, sizeof basic)) {
        return last_error();
    }
    DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if ((permissions & 0222u) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // Zero leaves an attribute or a time as it is; FILE_ATTRIBUTE_NORMAL
    // stands for "none".
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    if (modified != nullptr) {
        basic.LastWriteTime = ticks_from(*modified);
    }
    if (!SetFileInformationByHandle(handle_of(handle_), FileBasicInfo, &basic, sizeof basic)) {
        return last_error();
    }
    return 0;
}

int file::close() {
    if (handle_ == CLOSED) {
        return 0;
    }
    const HANDLE handle = handle_of(std::exchange(handle_, CLOSED));
    if (!owned_) {
        return 0;
    }
    return CloseHandle(handle) ? 0 : last_error();
}

file file::standard_output() {
    // Written through the handle, past the C stream and its text mode, so
    // data goes out as it is; the C stream keeps CR LF for console text.
    std::fflush(stdout);
    return file(number_of(GetStdHandle(STD_OUTPUT_HANDLE)), false);
}

file file::standard_input() {
    // Binary since set_up_process; read through the handle, past the C
    // stream, as the data it is.
    return file(number_of(GetStdHandle(STD_INPUT_HANDLE)), false);
}

int file::open_for_reading(const std::string& name, file& out, file_info* info_out) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS; with it, it
    // opens and is refused below by its kind, as on POSIX.
    if (const int error = open_wide(name, GENERIC_READ, SHARE_ALL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, handle);
        error != 0) {
        return error;
    }
    file opened(number_of(handle), true);
    file_info info{};
    if (const int error = info_of_handle(handle, info); error != 0) {
        return error;
    }
    if (info.kind == file_kind::directory) {
        return EISDIR;
    }
    if (info_out != nullptr) {
        *info_out = info;
    }
    out = std::move(opened);
    return 0;
}

// Windows has no FIFO to wait for a reader of: a named pipe's server is
// there or the open fails, so `wait_for_reader` changes nothing.
int file::open_for_writing(const std::string& name, file& out, bool) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const int error = open_wide(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    OPEN_EXISTING, 0, handle);
        error != 0) {
        return error;
    }
    out = file(number_of(handle), true);
    return 0;
}

int info_of(const std::string& name, file_info& out) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // No access asked: only the attributes are read, which works on a file
    // another process holds open without sharing.
    if (const int error =
            open_wide(name, 0, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, handle);
        error != 0) {
        return error;
    }
    const int error = info_of_handle(handle, out);
    CloseHandle(handle);
    return error;
}

bool nothing_at(const std::string& name) {
    std::wstring wide;
    if (wide_name(name, wide) != 0) {
        return false;
    }
    // The attributes of a link itself: a link that leads nowhere is there.
    return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

int follow_links(const std::string& name, std::string& target) {
    std::wstring wide;
    if (const int error = wide_name(name, wide); error != 0) {
        return error;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        target = name;  // Not a link, or nothing there yet.
        return 0;
    }
    // A symbolic link: the file it finally leads to is the one replaced.
    HANDLE handle = CreateFileW(wide.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            // A link that leads nowhere yet; the link itself is replaced,
            // which is what Windows' own tools do with it.
            target = name;
            return 0;
        }
        return windows::error_number(code);
    }
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(handle, final_path.data(),
                                                  static_cast<DWORD>(final_path.size()), 0);
        if (n == 0) {
            const int error = last_error();
            CloseHandle(handle);
            return error;
        }
        if (n < final_path.size()) {
            final_path.resize(n);
            break;
        }
        final_path.resize(n + 1);
    }
    CloseHandle(handle);
    target = to_utf8(final_path);
    return 0;
}

bool may_write(const std::string& name) {
    // Windows itself refuses to write or replace a read-only file; asked
    // first, so that the answer is the same where the process could (Wine
    // run by root writes through the attribute).
    std::wstring wide;
    if (wide_name(name, wide) != 0) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (open_wide(name, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, 0, handle) != 0) {
        return false;  // Read-only, or held open by a process that shares no writing.
    }
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    if (!disk) {
        return true;
    }
    // A file on a disk is replaced by a rename over it, which needs it
    // deletable: a process that holds it open without FILE_SHARE_DELETE
    // would make that fail after all the work.
    if (open_wide(name, DELETE, SHARE_ALL, OPEN_EXISTING, 0, handle) != 0) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

bool is_standard_output(const std::string& name) {
    file_info named{};
    file_info out{};
    if (info_of(name, named) != 0 || named.kind != file_kind::regular ||
        info_of_handle(GetStdHandle(STD_OUTPUT_HANDLE), out) != 0) {
        return false;
    }
    // A standard output without a volume (see info_without_volume) is held
    // to its file index alone.
    return named.id == out.id || (out.id.device == 0 && named.id.index == out.id.index);
}

bool standard_input_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool standard_output_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::uint32_t new_file_permissions() {
    return 0666u;
}

int create_temporary_beside(const std::string& target, file& out, std::string& temporary) {
    std::wstring wide_target;
    if (const int error = wide_name(target, wide_target); error != 0) {
        return error;
    }
    std::size_t cut = wide_target.size();
    while (cut > 0 && !is_separator(wide_target[cut - 1]) && wide_target[cut - 1] != L':') {
        --cut;
    }
    const std::wstring directory = wide_target.substr(0, cut);
    std::wstring base = wide_target.substr(cut);
    if (base.size() > LONGEST_KEPT_BASE) {
        base.resize(LONGEST_KEPT_BASE);
        if (IS_HIGH_SURROGATE(base.back())) {
            base.pop_back();  // Half a character would make no name.
        }
    }
    constexpr int ATTEMPTS = 100;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const std::wstring candidate =
            directory + L"." + base + L".kerv-" + windows::to_wide_or_empty(random_part());
        const temporaries_held held;
        // DELETE access and FILE_SHARE_DELETE: the console's handler may
        // remove it while it is open. Not hidden: the attribute would stay
        // on the output after the rename.
        HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return windows::error_number(code);
        }
        pending_temporaries().push_back(candidate);
        out = handle_access::make(number_of(handle), true);
        temporary = to_utf8(candidate);
        return 0;
    }
    return EEXIST;
}

namespace {

// Renames over `target`. A file that any process has open, even only to
// read its attributes (another writer looking at the same name, a virus
// scanner, the search indexer), cannot be renamed over until it is closed
// again, which is soon: such refusals are tried again for a few seconds (one
// second was not always enough for three racing writers on a loaded machine).
DWORD rename_over(const std::wstring& temporary, const std::wstring& target) {
    constexpr DWORD MOST_WAIT_MS = 5000;
    DWORD waited = 0;
    for (DWORD step = 1;; step = step < 64 ? step * 2 : step) {
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return NO_ERROR;
        }
        const DWORD code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) ||
            waited >= MOST_WAIT_MS) {
            return code;
        }
        Sleep(step);
        waited += step;
    }
}

}  // namespace

// Windows has no file without a name that can be given one later.
int create_unnamed_beside(const std::string&, file&) {
    return EOPNOTSUPP;
}

int name_and_close(file& made, const std::string&, if_taken) {
    made.close();
    return EOPNOTSUPP;
}

int rename_temporary(const std::string& temporary, const std::string& target, if_taken taken) {
    if (taken == if_taken::replace) {
        return replace_with_temporary(temporary, target);
    }
    const std::wstring wide_temporary = windows::to_wide_or_empty(temporary);
    std::wstring wide_target;
    const temporaries_held held;
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
    const DWORD code = !to_wide(target, wide_target) ? ERROR_FILE_NOT_FOUND
                       : MoveFileExW(wide_temporary.c_str(), wide_target.c_str(), 0)
                           ? NO_ERROR
                           : GetLastError();
    if (code != NO_ERROR) {
        DeleteFileW(wide_temporary.c_str());
        forget_temporary_locked(wide_temporary);
        return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                   ? EEXIST
                   : windows::error_number(code);
    }
    forget_temporary_locked(wide_temporary);
    return 0;
}

int replace_with_temporary(const std::string& temporary, const std::string& target) {
    const std::wstring wide_temporary = windows::to_wide_or_empty(temporary);
    std::wstring wide_target;
    const temporaries_held held;
    const DWORD code = to_wide(target, wide_target) ? rename_over(wide_temporary, wide_target)
                                                    : ERROR_FILE_NOT_FOUND;
    if (code != NO_ERROR) {
        DeleteFileW(wide_temporary.c_str());
        forget_temporary_locked(wide_temporary);
        return windows::error_number(code);
    }
    forget_temporary_locked(wide_temporary);
    return 0;
}

void remove_temporary(const std::string& temporary) {
    const std::wstring wide_temporary = windows::to_wide_or_empty(temporary);
    const temporaries_held held;
    DeleteFileW(wide_temporary.c_str());
    forget_temporary_locked(wide_temporary);
}

// Windows has no descriptor of a directory to work from: a directory is its
// name, and each step goes through the name again.
directory::directory(directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

directory& directory::operator=(directory&& other) noexcept {
    if (this != &other) {
        handle_ = std::exchange(other.handle_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

directory::~directory() = default;

namespace {

std::string joined(const std::string& directory, const std::string& leaf) {
    if (directory.empty() || is_separator(static_cast<wchar_t>(directory.back()))) {
        return directory + leaf;
    }
    return directory + "/" + leaf;
}

}  // namespace

int directory::open(const std::string& name, directory& out) {
    file_info info{};
    if (const int error = platform::info_of(name, info); error != 0) {
        return error;
    }
    if (info.kind != file_kind::directory) {
        return ENOTDIR;
    }
    directory made;
    made.handle_ = 0;
    made.name_ = name;
    out = std::move(made);
    return 0;
}

int directory::open_directory(const std::string& leaf, directory& out) const {
    return open(joined(name_, leaf), out);
}

int directory::entries(std::vector<std::string>& leaves) const {
    std::wstring pattern;
    if (const int error = wide_name(joined(name_, "*"), pattern); error != 0) {
        return error;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    leaves.clear();
    do {
        const std::wstring leaf = found.cFileName;
        if (leaf != L"." && leaf != L"..") {
            leaves.push_back(to_utf8(leaf));
        }
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    return code == ERROR_NO_MORE_FILES ? 0 : windows::error_number(code);
}

int directory::info_of(const std::string& leaf, file_info& out) const {
    return platform::info_of(joined(name_, leaf), out);
}

int directory::open_for_reading(const std::string& leaf, file& out, file_info* info) const {
    return file::open_for_reading(joined(name_, leaf), out, info);
}

bool directory::may_write(const std::string& leaf) const {
    return platform::may_write(joined(name_, leaf));
}

int directory::create_unnamed(file&) const {
    return EOPNOTSUPP;
}

int directory::create_temporary(const std::string& beside, file& out,
                                std::string& temporary) const {
    return create_temporary_beside(joined(name_, beside), out, temporary);
}

int directory::name_and_close(file& made, const std::string& leaf, if_taken taken) const {
    return platform::name_and_close(made, joined(name_, leaf), taken);
}

int directory::rename_temporary(const std::string& temporary, const std::string& leaf,
                                if_taken taken) const {
    return platform::rename_temporary(temporary, joined(name_, leaf), taken);
}

void directory::remove_temporary(const std::string& temporary) const {
    platform::remove_temporary(temporary);
}

int directory::remove(const std::string& leaf) const {
    std::wstring wide;
    if (const int error = wide_name(joined(name_, leaf), wide); error != 0) {
        return error;
    }
    return DeleteFileW(wide.c_str()) ? 0 : last_error();
}

// The C runtime's own limit on open files is far above what a walk holds.
void allow_most_open_files() {}
// MoveFileEx frees the replaced file as any rename does; nothing is gained
// by holding it.
void release_replaced_files_in_background(unsigned) {}
void finish_releasing_replaced_files() {}

void arguments_as_utf8(int& argc, char**& argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;  // The runtime's own arguments are better than none.
    }
    auto** utf8 =
        static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    for (int i = 0; utf8 != nullptr && i < count; ++i) {
        const std::string text = to_utf8(wide[i]);
        utf8[i] = static_cast<char*>(std::malloc(text.size() + 1));
        if (utf8[i] == nullptr) {
            utf8 = nullptr;  // Out of memory this early: keep the runtime's.
            break;
        }
        std::memcpy(utf8[i], text.c_str(), text.size() + 1);
    }
    LocalFree(wide);
    if (utf8 != nullptr) {
        argc = count;
        argv = utf8;
    }
}

void set_up_process() {
    // Typed names and data read from standard input arrive as they are: a
    // text-mode stream would drop CRs and stop at the first Ctrl+Z byte.
    // Console text keeps the text mode, so "\n" is shown as CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
    SetConsoleCtrlHandler(on_console_break, TRUE);
    // No error dialog box for a drive without a disk: an error code instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
}

}  // namespace kerv::platform
