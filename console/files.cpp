#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "console/console.h"

namespace kerv::console {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

input_file::~input_file() {
    close();
}

bool input_file::open(const std::string& name) {
    close();
    std::FILE* stream = std::fopen(name.c_str(), "rb");
    if (stream == nullptr) {
        return false;
    }
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        return false;
    }
    stream_ = stream;
    identity_ = info;
    return true;
}

int input_file::read_up_to(std::size_t limit, std::vector<std::uint8_t>& data, std::size_t spare) {
    // Grow in steps rather than reserving `limit` at once: a small file
    // costs little, and nothing past `limit` is ever asked of the stream, so
    // an endless device is cut off there. A regular file says how large it
    // is, so room for the rest of it (and one byte more, to see its end) is
    // made at once: growing a buffer step by step costs a copy and fresh
    // memory at every step.
    constexpr std::size_t STEP = 64 * 1024;
    if (S_ISREG(identity_.st_mode) && identity_.st_size >= 0) {
        const long at = std::ftell(stream_);
        const auto size = static_cast<std::size_t>(identity_.st_size);
        const std::size_t rest = at >= 0 && static_cast<std::size_t>(at) <= size
                                     ? size - static_cast<std::size_t>(at)
                                     : size;
        data.reserve(std::min(limit, data.size() + rest + 1) + spare);
    }
    while (data.size() < limit) {
        const std::size_t have = data.size();
        const std::size_t want = std::min(std::max(STEP, data.capacity() - have), limit - have);
        data.resize(have + want);
        errno = 0;
        const std::size_t got = std::fread(data.data() + have, 1, want, stream_);
        data.resize(have + got);
        if (got < want) {
            if (std::ferror(stream_) != 0) {
                return errno != 0 ? errno : EIO;
            }
            break;
        }
    }
    return 0;
}

void input_file::close() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

bool names_file(const std::string& name, const struct stat& identity) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && same_file(info, identity);
}

output_file::~output_file() {
    close();
}

// An existing file is written over and then cut to its new length, not
// emptied when it is opened: on ext4 a file emptied and written again is
// flushed to the disk when it is closed, which took half a millisecond for
// an output of 100 KB, a sixth of a whole run. The file ends the same.
bool output_file::open(const std::string& name) {
    close();
    opened_ = false;
    // An existing file is opened as it is; only a name that leads nowhere
    // yet is created (and whatever appeared under it meanwhile emptied, as
    // "wb+" would). The stream is set up before anything is created, so a
    // failure leaves nothing behind.
    std::FILE* stream = std::fopen(name.c_str(), "r+b");
    if (stream == nullptr && errno == ENOENT) {
        stream = std::fopen(name.c_str(), "w+b");
    }
    if (stream == nullptr) {
        return false;
    }
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0) {
        // Without its identity the file could never be told apart from
        // whatever the name leads to later, so it would never be removed.
        info = {};
    }
    stream_ = stream;
    name_ = name;
    identity_ = info;
    opened_ = true;
    return true;
}

int output_file::write_and_close(std::span<const std::uint8_t> bytes) {
    int error = 0;
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        error = errno != 0 ? errno : EIO;
    }
    errno = 0;
    if (std::fflush(stream_) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    // Whatever an existing file held past the new end goes. Only a regular
    // file has a length to cut; a device or a pipe has none.
    struct stat now {};
    if (error == 0 && fstat(fileno(stream_), &now) == 0 && S_ISREG(now.st_mode) &&
        now.st_size != static_cast<off_t>(bytes.size()) &&
        ftruncate(fileno(stream_), static_cast<off_t>(bytes.size())) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    errno = 0;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    return error;
}

void output_file::discard() {
    close();
    if (!opened_ || !S_ISREG(identity_.st_mode)) {
        return;
    }
    // Another process may have put something else under the name since it
    // was opened; only the file written here is ours to remove.
    struct stat now {};
#if defined(_WIN32)
    // No symbolic links to stop at here; stat is what there is.
    const int looked = stat(name_.c_str(), &now);
#else
    const int looked = lstat(name_.c_str(), &now);
#endif
    if (looked == 0 && S_ISREG(now.st_mode) && same_file(now, identity_)) {
        unlink(name_.c_str());
    }
    opened_ = false;
}

void output_file::close() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

}  // namespace kerv::console
