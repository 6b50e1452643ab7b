#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kerv::platform {
namespace {

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

int error_or(int fallback) {
    return errno != 0 ? errno : fallback;
}

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

file_info info_from(const struct stat& st) {
    file_info info;
    info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    info.kind = S_ISREG(st.st_mode)   ? file_kind::regular
                : S_ISDIR(st.st_mode) ? file_kind::directory
                                      : file_kind::other;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.permissions = static_cast<std::uint32_t>(st.st_mode) & 07777u;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.modified = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    return info;
}

// The temporary files a signal must remove: one slot for each output being
// written at once (kerv writes one per thread), each holding its name as a C
// string that the handler can pass to unlink(). A thread claims a free slot,
// writes the name and only then marks it live; the handler, on whichever
// thread it runs, removes every live one.
constexpr std::size_t PENDING_SLOTS = 260;
struct pending_slot {
    std::atomic<int> state{0};  // FREE, CLAIMED (name being written) or LIVE.
    char name[PATH_MAX + 1]{};
};
constexpr int FREE = 0;
constexpr int CLAIMED = 1;
constexpr int LIVE = 2;
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
// constinit: started as zero pages at load. g++ otherwise starts such an
// array with a loop storing every state, which touched a page of each slot
// (a megabyte: a third of Kervdec's time on a file of 150 KB).
constinit pending_slot pending[PENDING_SLOTS]{};

void remove_and_end(int signal_number) {
    for (pending_slot& slot : pending) {
        if (slot.state.load() == LIVE) {
            unlink(slot.name);
        }
    }
    // The default action gives the parent the usual "killed by" status.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal_number, &plain, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
}

// Holds the cleanup signals back for as long as it lives, so that the
// temporary file and the record of it change together.
class signals_held {
  public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : CLEANUP_SIGNALS) {
            sigaddset(&set, s);
        }
        pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

  private:
    sigset_t before_{};
};

// The slots this thread has claimed: only their owner reads a slot's name
// outside the handler, so a slot freed and claimed again by another thread
// is never read while it is written.
thread_local std::vector<pending_slot*> own_slots;

// Records `name` as a temporary file to remove on a signal. Returns false
// when every slot is taken; the file is then made all the same, and only a
// signal would leave it behind.
bool remember_temporary(const std::string& name) {
    for (pending_slot& slot : pending) {
        int expected = FREE;
        if (slot.state.compare_exchange_strong(expected, CLAIMED)) {
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.state.store(LIVE);
            own_slots.push_back(&slot);
            return true;
        }
    }
    return false;
}

void forget_temporary(const std::string& name) {
    for (auto it = own_slots.begin(); it != own_slots.end(); ++it) {
        if (name == (*it)->name) {
            (*it)->state.store(FREE);
            own_slots.erase(it);
            return;
        }
    }
}

// Letters for the random part: safe in any file name and in a shell word.
constexpr char NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t RANDOM_LETTERS = 8;
// Room kept for "." + ".kerv-" + the random part within one name component.
constexpr std::size_t LONGEST_KEPT_BASE = NAME_MAX - 1 - 6 - RANDOM_LETTERS;

std::string random_part() {
    std::array<unsigned char, RANDOM_LETTERS> bytes{};
    if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(bytes.size())) {
        // Only the exclusive create makes the name safe; the random part
        // just keeps collisions rare, so any varying value will do.
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                            (static_cast<std::uint64_t>(getpid()) << 32) ^
                            static_cast<std::uint64_t>(now.tv_sec);
        for (auto& b : bytes) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string part;
    for (const unsigned char b : bytes) {
        part += NAME_LETTERS[b % (sizeof NAME_LETTERS - 1)];
    }
    return part;
}

// A hidden name beside `target` for its temporary file (see
// create_temporary_beside); longer than PATH_MAX when no such name can be.
std::string temporary_name_beside(const std::string& target) {
    const auto slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > LONGEST_KEPT_BASE) {
        base.resize(LONGEST_KEPT_BASE);
    }
    return directory + "." + base + ".kerv-" + random_part();
}

constexpr int TEMPORARY_ATTEMPTS = 100;

}  // namespace

int file::read(std::span<std::uint8_t> into, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(descriptor(handle_), into.data(), into.size());
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) {
            got = 0;
            return error_or(EIO);
        }
    }
}

int file::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(descriptor(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error_or(EIO);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int file::info(file_info& out) const {
    struct stat st {};
    if (fstat(descriptor(handle_), &st) != 0) {
        return error_or(EIO);
    }
    out = info_from(st);
    return 0;
}

int file::set_metadata(std::uint32_t permissions, std::int64_t owner, std::int64_t group,
                       const file_time* modified) {
    const int fd = descriptor(handle_);
    struct stat st {};
    // The file's own owner is asked for only where there is one to compare.
    if ((owner >= 0 || group >= 0) && fstat(fd, &st) != 0) {
        return error_or(EIO);
    }
    bool owner_kept = true;
    if ((owner >= 0 && static_cast<std::int64_t>(st.st_uid) != owner) ||
        (group >= 0 && static_cast<std::int64_t>(st.st_gid) != group)) {
        const auto uid = owner >= 0 ? static_cast<uid_t>(owner) : static_cast<uid_t>(-1);
        const auto gid = group >= 0 ? static_cast<gid_t>(group) : static_cast<gid_t>(-1);
        if (fchown(fd, uid, gid) != 0) {
            // A user may not give a file away, but may often hand it to
            // one of their own groups.
            owner_kept = false;
            if (gid != static_cast<gid_t>(-1)) {
                fchown(fd, static_cast<uid_t>(-1), gid);
            }
        }
    }
    // Permissions after the owner: a change of owner clears set-id bits.
    mode_t mode = static_cast<mode_t>(permissions & 07777u);
    if (!owner_kept) {
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    }
    if (fchmod(fd, mode) != 0) {
        return error_or(EIO);
    }
    if (modified != nullptr) {
        struct timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(modified->seconds);
        times[1].tv_nsec = static_cast<long>(modified->nanoseconds);
        if (futimens(fd, times) != 0) {
            return error_or(EIO);
        }
    }
    return 0;
}

int file::close() {
    if (handle_ == CLOSED) {
        return 0;
    }
    const int fd = descriptor(std::exchange(handle_, CLOSED));
    if (!owned_) {
        return 0;
    }
    // After an interrupted close the descriptor is gone all the same on
    // Linux, so it is never closed twice.
    if (::close(fd) != 0 && errno != EINTR) {
        return error_or(EIO);
    }
    return 0;
}

file file::standard_output() {
    return file(STDOUT_FILENO, false);
}

file file::standard_input() {
    return file(STDIN_FILENO, false);
}

int file::open_for_reading(const std::string& name, file& out, file_info* info) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return error_or(EIO);
    }
    file opened(fd, true);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return error_or(EIO);
    }
    if (S_ISDIR(st.st_mode)) {
        return EISDIR;
    }
    if (info != nullptr) {
        *info = info_from(st);
    }
    out = std::move(opened);
    return 0;
}

int file::open_for_writing(const std::string& name, file& out, bool wait_for_reader) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (wait_for_reader ? 0 : O_NONBLOCK);
    int fd;
    do {
        fd = ::open(name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = error_or(EIO);
        struct stat st {};
        // ENXIO is also what a socket or a device without its hardware gives.
        if (error == ENXIO && stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            return EAGAIN;
        }
        return error;
    }
    file opened(fd, true);
    // Writes wait for room as usual; only the open was not to wait.
    if (!wait_for_reader && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return error_or(EIO);
    }
    out = std::move(opened);
    return 0;
}

int info_of(const std::string& name, file_info& out) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
        return error_or(EIO);
    }
    out = info_from(st);
    return 0;
}

bool nothing_at(const std::string& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) != 0 && errno == ENOENT;
}

int follow_links(const std::string& name, std::string& target) {
    // As many links as the kernel itself follows before ELOOP.
    constexpr int MOST_LINKS = 40;
    std::string at = name;
    for (int hops = 0; hops <= MOST_LINKS; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                target = at;  // Nothing there yet: this is where it goes.
                return 0;
            }
            return error_or(EIO);
        }
        if (!S_ISLNK(st.st_mode)) {
            target = at;
            return 0;
        }
        std::array<char, PATH_MAX> link{};
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0) {
            return error_or(EIO);
        }
        if (static_cast<std::size_t>(n) >= link.size()) {
            return ENAMETOOLONG;
        }
        std::string points_to(link.data(), static_cast<std::size_t>(n));
        if (points_to.empty() || points_to.front() == '/') {
            at = points_to;
        } else {
            const auto slash = at.rfind('/');
            at = slash == std::string::npos ? points_to : at.substr(0, slash + 1) + points_to;
        }
    }
    return ELOOP;
}

bool may_write(const std::string& name) {
    return faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool is_standard_output(const std::string& name) {
    struct stat named {};
    struct stat out {};
    return stat(name.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

bool standard_input_is_terminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) != 0;
}

std::uint32_t new_file_permissions() {
    // umask can only be read by setting it, and two threads doing that at
    // once could leave the wrong one set: it is read once, by the first
    // caller, before any output is written (programs never change it).
    static const mode_t mask = [] {
        const mode_t was = umask(077);
        umask(was);
        return was;
    }();
    return 0666u & ~static_cast<std::uint32_t>(mask);
}

int create_temporary_beside(const std::string& target, file& out, std::string& temporary) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        std::string candidate = temporary_name_beside(target);
        if (candidate.size() > PATH_MAX) {
            return ENAMETOOLONG;
        }
        const signals_held held;
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return error_or(EIO);
        }
        remember_temporary(candidate);
        out = file(fd, true);
        temporary = std::move(candidate);
        return 0;
    }
    return EEXIST;
}

int create_unnamed_beside(const std::string& target, file& out) {
    // Naming the file later goes through /proc; without it there is no way
    // to, and the caller takes a temporary name instead.
    static const bool can_name = access("/proc/self/fd", X_OK) == 0;
    if (!can_name) {
        return EOPNOTSUPP;
    }
    const auto slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without such files says EOPNOTSUPP; kernels before
        // 3.11 take the flag for O_DIRECTORY and say EISDIR.
        const int error = error_or(EIO);
        return error == EOPNOTSUPP || error == EISDIR || error == EINVAL ? EOPNOTSUPP : error;
    }
    out = file(fd, true);
    return 0;
}

int name_and_close(file& made, const std::string& target) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor(made.handle_));
    const bool linked = linkat(AT_FDCWD, path, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked && errno != EEXIST) {
        const int error = error_or(EIO);
        made.close();
        return error;
    }
    if (!linked) {
        // A file has appeared under the name since the output was opened:
        // it is replaced whole, as a file there from the start would be,
        // by way of a temporary name.
        std::string temporary;
        int error = EEXIST;
        for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS && error == EEXIST; ++attempt) {
            temporary = temporary_name_beside(target);
            if (temporary.size() > PATH_MAX) {
                error = ENAMETOOLONG;
                break;
            }
            const signals_held held;
            error = linkat(AT_FDCWD, path, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0
                        ? 0
                        : error_or(EIO);
            if (error == 0) {
                remember_temporary(temporary);
            }
        }
        if (error != 0) {
            made.close();
            return error;
        }
        if (const int closed = made.close(); closed != 0) {
            remove_temporary(temporary);
            return closed;
        }
        return replace_with_temporary(temporary, target);
    }
    // The name came first, since a file without one is gone once closed; a
    // late write error the close reports takes the name away again.
    if (const int closed = made.close(); closed != 0) {
        unlink(target.c_str());
        return closed;
    }
    return 0;
}

int replace_with_temporary(const std::string& temporary, const std::string& target) {
    const signals_held held;
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = error_or(EIO);
        unlink(temporary.c_str());
        forget_temporary(temporary);
        return error;
    }
    forget_temporary(temporary);
    return 0;
}

void remove_temporary(const std::string& temporary) {
    const signals_held held;
    unlink(temporary.c_str());
    forget_temporary(temporary);
}

void set_up_process() {
    // A closed descriptor would be the next one open() returns, and an
    // output file opened as descriptor 1 would take the program's own
    // messages. The null device is opened until all three are taken.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null > 2) {
                ::close(null);
            }
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction cleanup {};
    cleanup.sa_handler = remove_and_end;
    sigemptyset(&cleanup.sa_mask);
    for (const int s : CLEANUP_SIGNALS) {
        sigaddset(&cleanup.sa_mask, s);
    }
    cleanup.sa_flags = SA_RESTART;
    for (const int s : CLEANUP_SIGNALS) {
        struct sigaction before {};
        // A signal the parent chose to ignore (nohup) stays ignored.
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaction(s, &cleanup, nullptr);
        }
    }
}

void arguments_as_utf8(int&, char**&) {}

// A terminal here takes the bytes as they are.
bool write_to_console(int, std::string_view) {
    return false;
}
typed_line read_typed_line(std::string&, std::size_t) {
    return typed_line::not_a_console;
}
bool console_gives_single_keys() {
    return false;
}
void wait_for_any_key() {}

}  // namespace kerv::platform
