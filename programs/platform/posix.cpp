#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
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
#include "platform/replaced_files.h"

namespace kerv::platform {

struct handle_access {
    static std::intptr_t of(const file& f) { return f.handle_; }
    static file make(std::intptr_t handle, bool owned) { return file(handle, owned); }
};

namespace {

// A file size or CPU time limit ends the process as the others do: its
// temporary file goes, the old output stays.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGXCPU};

// The standard descriptors that set_up_process found closed: they are
// given the null device for the messages, but data for them, or from them,
// is an error.
bool closed_at_start[3] = {false, false, false};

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
                : S_ISLNK(st.st_mode) ? file_kind::link
                                      : file_kind::other;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.permissions = static_cast<std::uint32_t>(st.st_mode) & 07777u;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.modified = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    info.changed = {st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
    return info;
}

// A file just opened for reading (fd is its descriptor), handed over with
// what it is, unless it is a directory.
int take_for_reading(file opened, int fd, file& out, file_info* info) {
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

// The temporary files a signal must remove: one slot for each output being
// written at once (kerv writes one per thread), each holding the directory
// it is in and its name there, as unlinkat() takes them in the handler. A
// slot is claimed before its file is made and kept busy while the file is
// renamed or removed, so that a handler on another thread, which waits for
// every claimed or busy slot to settle, never misses a file nor removes the
// name of one that has just been renamed into place. Once a handler has
// begun, no new temporary file is made.
constexpr std::size_t PENDING_SLOTS = 260;
struct pending_slot {
    // FREE, CLAIMED (the file is being made), LIVE or BUSY (being renamed
    // or removed).
    std::atomic<int> state{0};
    int directory = AT_FDCWD;
    char name[PATH_MAX + 1]{};
};
constexpr int FREE = 0;
constexpr int CLAIMED = 1;
constexpr int LIVE = 2;
constexpr int BUSY = 3;
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
// constinit: started as zero pages at load. g++ otherwise starts such an
// array with a loop storing every state, which touched a page of each slot
// (a megabyte: a third of Kervdec's time on a file of 150 KB).
constinit pending_slot pending[PENDING_SLOTS]{};
// Set by the first handler: the process is ending.
constinit std::atomic<bool> ending{false};

// Waits, a millisecond at a time, for a slot another thread holds in the
// middle of a step (a create, a rename, an unlink: each one call). A thread
// stuck far longer than any such call is given up on after two seconds.
int settled_state(const pending_slot& slot) {
    int state = slot.state.load();
    for (int waited = 0; (state == CLAIMED || state == BUSY) && waited < 2000; ++waited) {
        struct timespec pause {
            0, 1000000
        };
        nanosleep(&pause, nullptr);
        state = slot.state.load();
    }
    return state;
}

void remove_and_end(int signal_number) {
    ending.store(true);
    for (pending_slot& slot : pending) {
        if (settled_state(slot) == LIVE) {
            unlinkat(slot.directory, slot.name, 0);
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

// Claims a slot for a temporary file about to be made as `name` in
// `directory`; publish() or release() settles it. Fails with EINTR once a
// handler has begun (the process is ending: nothing new is made), and
// gives a null slot when every slot is taken: the file is then made all
// the same, and only a signal would leave it behind.
int claim_slot(int directory, const std::string& name, pending_slot*& claimed) {
    claimed = nullptr;
    for (pending_slot& slot : pending) {
        int expected = FREE;
        if (slot.state.compare_exchange_strong(expected, CLAIMED)) {
            // Looked at only after the claim: a handler that began before
            // it is seen here, and one that begins after it waits for it.
            if (ending.load()) {
                slot.state.store(FREE);
                return EINTR;
            }
            slot.directory = directory;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            claimed = &slot;
            return 0;
        }
    }
    return ending.load() ? EINTR : 0;
}

void publish(pending_slot* slot) {
    if (slot != nullptr) {
        slot->state.store(LIVE);
        own_slots.push_back(slot);
    }
}

void release(pending_slot* slot) {
    if (slot != nullptr) {
        slot->state.store(FREE);
    }
}

// The slot of this thread's temporary `name` in `directory`, marked busy
// and forgotten by this thread; null when it has none.
pending_slot* take_own_slot(int directory, const std::string& name) {
    for (auto it = own_slots.begin(); it != own_slots.end(); ++it) {
        if ((*it)->directory == directory && name == (*it)->name) {
            pending_slot* slot = *it;
            own_slots.erase(it);
            slot->state.store(BUSY);
            return slot;
        }
    }
    return nullptr;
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

// A descriptor no call accepts (EBADF), for a standard stream that was
// closed when the process started.
constexpr std::intptr_t CLOSED_STREAM = -2;

file file::standard_output() {
    return file(closed_at_start[STDOUT_FILENO] ? CLOSED_STREAM : STDOUT_FILENO, false);
}

file file::standard_input() {
    return file(closed_at_start[STDIN_FILENO] ? CLOSED_STREAM : STDIN_FILENO, false);
}

int file::open_for_reading(const std::string& name, file& out, file_info* info) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return error_or(EIO);
    }
    return take_for_reading(file(fd, true), fd, out, info);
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

// Whether `name`, or a link on the way from it, is one of the names the
// system gives standard output itself.
bool goes_through_standard_output_name(const std::string& name) {
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/1";
    std::string at = name;
    for (int hops = 0; hops <= 40; ++hops) {
        if (at == "/dev/stdout" || at == "/dev/fd/1" || at == "/proc/self/fd/1" ||
            at == "/proc/thread-self/fd/1" || at == own) {
            return true;
        }
        std::array<char, PATH_MAX> link{};
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            return false;
        }
        std::string points_to(link.data(), static_cast<std::size_t>(n));
        const auto slash = at.rfind('/');
        at = (!points_to.empty() && points_to.front() == '/') || slash == std::string::npos
                 ? points_to
                 : at.substr(0, slash + 1) + points_to;
    }
    return false;
}

bool is_standard_output(const std::string& name) {
    if (closed_at_start[STDOUT_FILENO]) {
        // The null device stands in for it: only a name of standard output
        // itself means it, and /dev/null named as such is the null device.
        return goes_through_standard_output_name(name);
    }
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

namespace {

// The steps below work in a directory: `at` is its descriptor, or AT_FDCWD
// for names given whole (relative to the current directory).

int create_temporary_at(int at, const std::string& target, file& out, std::string& temporary) {
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        std::string candidate = temporary_name_beside(target);
        if (candidate.size() > PATH_MAX) {
            return ENAMETOOLONG;
        }
        const signals_held held;
        pending_slot* slot = nullptr;
        if (const int error = claim_slot(at, candidate, slot); error != 0) {
            return error;
        }
        const int fd = ::openat(at, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = error_or(EIO);
            release(slot);
            if (error == EEXIST) {
                continue;
            }
            return error;
        }
        publish(slot);
        out = handle_access::make(fd, true);
        temporary = std::move(candidate);
        return 0;
    }
    return EEXIST;
}

// Gives the temporary file the name `target`: over whatever is there, or,
// with if_taken::fail, only where nothing is (EEXIST otherwise). Either
// way the temporary name is gone afterwards.
int rename_temporary_at(int at, const std::string& temporary, const std::string& target,
                        if_taken taken) {
    // Held, a replaced file is freed when this reference goes rather than
    // in the rename (see replaced_files.cpp). O_PATH opens without reading
    // and O_NOFOLLOW keeps it to the name itself; where the open fails, the
    // rename frees the file as it always has.
    const int replaced = taken == if_taken::replace && replaced_files::held()
                             ? ::openat(at, target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
    const signals_held held;
    pending_slot* slot = take_own_slot(at, temporary);
    int error = 0;
    if (taken == if_taken::replace) {
        error = renameat(at, temporary.c_str(), at, target.c_str()) == 0 ? 0 : error_or(EIO);
    } else if (renameat2(at, temporary.c_str(), at, target.c_str(), RENAME_NOREPLACE) == 0) {
        error = 0;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a link fails on a taken name just
        // as well, and the temporary name is then dropped.
        error = linkat(at, temporary.c_str(), at, target.c_str(), 0) == 0 ? 0 : error_or(EIO);
        if (error == 0) {
            unlinkat(at, temporary.c_str(), 0);
        }
    } else {
        error = error_or(EIO);
    }
    if (error != 0) {
        unlinkat(at, temporary.c_str(), 0);
    }
    release(slot);
    if (replaced >= 0) {
        replaced_files::let_go(replaced);
    }
    return error;
}

void remove_temporary_at(int at, const std::string& temporary) {
    const signals_held held;
    pending_slot* slot = take_own_slot(at, temporary);
    unlinkat(at, temporary.c_str(), 0);
    release(slot);
}

int create_unnamed_at(int at, const char* directory, file& out) {
    // Naming the file later goes through /proc; without it there is no way
    // to, and the caller takes a temporary name instead.
    static const bool can_name = access("/proc/self/fd", X_OK) == 0;
    if (!can_name) {
        return EOPNOTSUPP;
    }
    const int fd = ::openat(at, directory, O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without such files says EOPNOTSUPP; kernels before
        // 3.11 take the flag for O_DIRECTORY and say EISDIR.
        const int error = error_or(EIO);
        return error == EOPNOTSUPP || error == EISDIR || error == EINVAL ? EOPNOTSUPP : error;
    }
    out = handle_access::make(fd, true);
    return 0;
}

int name_and_close_at(file& made, int at, const std::string& target, if_taken taken) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor(handle_access::of(made)));
    const bool linked = linkat(AT_FDCWD, path, at, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked && (errno != EEXIST || taken == if_taken::fail)) {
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
            pending_slot* slot = nullptr;
            if (error = claim_slot(at, temporary, slot); error != 0) {
                break;
            }
            error = linkat(AT_FDCWD, path, at, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0
                        ? 0
                        : error_or(EIO);
            if (error == 0) {
                publish(slot);
            } else {
                release(slot);
            }
        }
        if (error != 0) {
            made.close();
            return error;
        }
        if (const int closed = made.close(); closed != 0) {
            remove_temporary_at(at, temporary);
            return closed;
        }
        return rename_temporary_at(at, temporary, target, if_taken::replace);
    }
    // The name came first, since a file without one is gone once closed; a
    // late write error the close reports takes the name away again.
    if (const int closed = made.close(); closed != 0) {
        unlinkat(at, target.c_str(), 0);
        return closed;
    }
    return 0;
}

std::string directory_of(const std::string& target) {
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? "." : target.substr(0, slash + 1);
}

}  // namespace

int create_temporary_beside(const std::string& target, file& out, std::string& temporary) {
    return create_temporary_at(AT_FDCWD, target, out, temporary);
}

int create_unnamed_beside(const std::string& target, file& out) {
    return create_unnamed_at(AT_FDCWD, directory_of(target).c_str(), out);
}

int name_and_close(file& made, const std::string& target, if_taken taken) {
    return name_and_close_at(made, AT_FDCWD, target, taken);
}

int rename_temporary(const std::string& temporary, const std::string& target, if_taken taken) {
    return rename_temporary_at(AT_FDCWD, temporary, target, taken);
}

int replace_with_temporary(const std::string& temporary, const std::string& target) {
    return rename_temporary_at(AT_FDCWD, temporary, target, if_taken::replace);
}

void remove_temporary(const std::string& temporary) {
    remove_temporary_at(AT_FDCWD, temporary);
}

directory::directory(directory&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), name_(std::move(other.name_)) {}

directory& directory::operator=(directory&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(descriptor(handle_));
        }
        handle_ = std::exchange(other.handle_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

directory::~directory() {
    if (handle_ >= 0) {
        ::close(descriptor(handle_));
    }
}

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

}  // namespace

int directory::open(const std::string& name, directory& out) {
    const int fd = ::open(name.c_str(), DIRECTORY_FLAGS);
    if (fd < 0) {
        return error_or(EIO);
    }
    directory made;
    made.handle_ = fd;
    made.name_ = name;
    out = std::move(made);
    return 0;
}

int directory::open_directory(const std::string& leaf, directory& out) const {
    const int fd = ::openat(descriptor(handle_), leaf.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
    if (fd < 0) {
        return error_or(EIO);
    }
    directory made;
    made.handle_ = fd;
    made.name_ = leaf;
    out = std::move(made);
    return 0;
}

int directory::entries(std::vector<std::string>& leaves) const {
    // fdopendir takes the descriptor over: it is given a copy, read from
    // the beginning (rewinddir). A copy, not the directory opened again,
    // which would need the right to search it.
    const int copy = fcntl(descriptor(handle_), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return error_or(EIO);
    }
    DIR* walk = fdopendir(copy);
    if (walk == nullptr) {
        const int error = error_or(EIO);
        ::close(copy);
        return error;
    }
    rewinddir(walk);
    leaves.clear();
    int error = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(walk);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string_view leaf = entry->d_name;
        if (leaf != "." && leaf != "..") {
            leaves.emplace_back(leaf);
        }
    }
    closedir(walk);
    return error;
}

int directory::info_of(const std::string& leaf, file_info& out) const {
    struct stat st {};
    if (fstatat(descriptor(handle_), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return error_or(EIO);
    }
    out = info_from(st);
    return 0;
}

int directory::open_for_reading(const std::string& leaf, file& out, file_info* info) const {
    const int fd =
        ::openat(descriptor(handle_), leaf.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return error_or(EIO);
    }
    return take_for_reading(handle_access::make(fd, true), fd, out, info);
}

bool directory::may_write(const std::string& leaf) const {
    return faccessat(descriptor(handle_), leaf.c_str(), W_OK, AT_EACCESS) == 0;
}

int directory::create_unnamed(file& out) const {
    return create_unnamed_at(descriptor(handle_), ".", out);
}

int directory::create_temporary(const std::string& beside, file& out,
                                std::string& temporary) const {
    return create_temporary_at(descriptor(handle_), beside, out, temporary);
}

int directory::name_and_close(file& made, const std::string& leaf, if_taken taken) const {
    return name_and_close_at(made, descriptor(handle_), leaf, taken);
}

int directory::rename_temporary(const std::string& temporary, const std::string& leaf,
                                if_taken taken) const {
    return rename_temporary_at(descriptor(handle_), temporary, leaf, taken);
}

void directory::remove_temporary(const std::string& temporary) const {
    remove_temporary_at(descriptor(handle_), temporary);
}

int directory::remove(const std::string& leaf) const {
    return unlinkat(descriptor(handle_), leaf.c_str(), 0) == 0 ? 0 : error_or(EIO);
}

void allow_most_open_files() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void set_up_process() {
    // A closed descriptor would be the next one open() returns, and an
    // output file opened as descriptor 1 would take the program's own
    // messages. The null device is opened until all three are taken.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed_at_start[fd] = true;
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
