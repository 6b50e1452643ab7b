#include <algorithm>
#include <cerrno>
#include <utility>

#include "console/console.h"

namespace kerv::console {

void set_up_process() {
    platform::set_up_process();
}

void set_up_process(int& argc, char**& argv) {
    platform::arguments_as_utf8(argc, argv);
    set_up_process();
}

input_file::~input_file() {
    close();
}

bool input_file::take(int error, platform::file opened, const platform::file_info& info) {
    open_error_ = error;
    if (error != 0) {
        return false;
    }
    file_ = std::move(opened);
    info_ = info;
    consumed_ = 0;
    return true;
}

bool input_file::open(const std::string& name) {
    close();
    platform::file opened;
    platform::file_info info{};
    const int error = platform::file::open_for_reading(name, opened, &info);
    return take(error, std::move(opened), info);
}

bool input_file::open_in(const platform::directory& dir, const std::string& leaf) {
    close();
    platform::file opened;
    platform::file_info info{};
    const int error = dir.open_for_reading(leaf, opened, &info);
    return take(error, std::move(opened), info);
}

int input_file::info_now(platform::file_info& out) const {
    return file_.info(out);
}

int input_file::read_up_to(std::size_t limit, std::vector<std::uint8_t>& data, std::size_t spare) {
    // Grow in steps rather than reserving `limit` at once: a small file
    // costs little, and nothing past `limit` is ever asked of the file, so
    // an endless device is cut off there. A regular file says how large it
    // is, so room for the rest of it (and one byte more, to see its end) is
    // made at once: growing a buffer step by step costs a copy and fresh
    // memory at every step.
    constexpr std::size_t STEP = 64 * 1024;
    if (info_.kind == platform::file_kind::regular) {
        const std::uint64_t rest = info_.size >= consumed_ ? info_.size - consumed_ : 0;
        const std::uint64_t room = std::min<std::uint64_t>(limit, data.size() + rest + 1);
        data.reserve(static_cast<std::size_t>(room) + spare);
    }
    while (data.size() < limit) {
        const std::size_t have = data.size();
        // The room already made is filled before more is made: a regular
        // file has room for all of it and one byte more, so its end shows
        // without the buffer growing, and being copied, once more.
        const std::size_t room = data.capacity() - have;
        const std::size_t want = std::min(room > 0 ? room : STEP, limit - have);
        data.resize(have + want);
        std::size_t got = 0;
        const int error = file_.read({data.data() + have, want}, got);
        data.resize(have + got);
        consumed_ += got;
        if (error != 0) {
            return error;
        }
        if (got == 0) {
            break;
        }
    }
    return 0;
}

void input_file::close() {
    file_.close();
}

bool names_file(const std::string& name, const platform::file_id& identity) {
    platform::file_info info{};
    return platform::info_of(name, info) == 0 && info.id == identity;
}

bool names_standard_output(const std::string& name) {
    return platform::is_standard_output(name);
}

output_file::~output_file() {
    discard();
}

bool output_file::open(const std::string& name, platform::if_taken taken) {
    discard();
    dir_ = nullptr;
    taken_ = taken;
    standard_output_ = false;
    open_error_ = settle(name);
    return open_error_ == 0;
}

void output_file::take_unnamed(platform::file made, const std::string& name) {
    way_ = way::unnamed;
    name_ = name;
    target_ = name;
    file_ = std::move(made);
    had_file_ = false;
    keep_input_metadata_ = false;
}

int output_file::settle(const std::string& name) {
    // The common case of a batch, settled with one look: a new name, where
    // the file can be made without any name until it is complete.
    if (platform::nothing_at(name)) {
        platform::file made;
        const int error = platform::create_unnamed_beside(name, made);
        if (error == 0) {
            take_unnamed(std::move(made), name);
            return 0;
        }
        if (error != EOPNOTSUPP) {
            return error;
        }
    }
    if (platform::is_standard_output(name)) {
        open_standard_output();
        name_ = name;
        return 0;
    }
    platform::file_info info{};
    const int looked = platform::info_of(name, info);
    if (looked == 0 && info.kind == platform::file_kind::directory) {
        return EISDIR;
    }
    if (looked == 0 && info.kind == platform::file_kind::other) {
        // Opened now, as the dialogue has always done, so that a device that
        // refuses writers does not open; but a FIFO is waited on only once
        // the bytes are ready, not before the dialogue is even over.
        platform::file opened;
        const int error = platform::file::open_for_writing(name, opened, false);
        if (error != 0 && error != EAGAIN) {
            return error;
        }
        way_ = way::in_place;
        name_ = name;
        file_ = std::move(opened);
        return 0;
    }
    if (looked != 0 && looked != ENOENT) {
        return looked;
    }
    if (looked == 0 && taken_ == platform::if_taken::fail) {
        return EEXIST;
    }
    // A regular file, or nothing yet (perhaps behind a link that leads
    // nowhere so far): replaced or made under the name the links lead to.
    std::string target;
    if (const int error = platform::follow_links(name, target); error != 0) {
        return error;
    }
    errno = 0;
    if (looked == 0 && !platform::may_write(target)) {
        return errno != 0 ? errno : EACCES;
    }
    platform::file made;
    std::string temporary;
    if (const int error = platform::create_temporary_beside(target, made, temporary); error != 0) {
        return error;
    }
    way_ = way::replace;
    name_ = name;
    target_ = std::move(target);
    temporary_ = std::move(temporary);
    file_ = std::move(made);
    had_file_ = looked == 0;
    metadata_ = info;
    keep_input_metadata_ = false;
    return 0;
}

bool output_file::open_in(const platform::directory& dir, const std::string& leaf,
                          platform::if_taken taken) {
    discard();
    dir_ = &dir;
    taken_ = taken;
    standard_output_ = false;
    open_error_ = settle_in(dir, leaf);
    return open_error_ == 0;
}

int output_file::settle_in(const platform::directory& dir, const std::string& leaf) {
    platform::file_info info{};
    const int looked = dir.info_of(leaf, info);
    if (looked != 0 && looked != ENOENT) {
        return looked;
    }
    if (looked == ENOENT) {
        platform::file made;
        const int error = dir.create_unnamed(made);
        if (error == 0) {
            take_unnamed(std::move(made), leaf);
            return 0;
        }
        if (error != EOPNOTSUPP) {
            return error;
        }
    } else if (info.kind == platform::file_kind::directory) {
        return EISDIR;
    } else if (info.kind != platform::file_kind::regular) {
        return ENOTSUP;
    } else if (taken_ == platform::if_taken::fail) {
        return EEXIST;
    } else if (!dir.may_write(leaf)) {
        return EACCES;
    }
    platform::file made;
    std::string temporary;
    if (const int error = dir.create_temporary(leaf, made, temporary); error != 0) {
        return error;
    }
    way_ = way::replace;
    name_ = leaf;
    target_ = leaf;
    temporary_ = std::move(temporary);
    file_ = std::move(made);
    had_file_ = looked == 0;
    metadata_ = info;
    keep_input_metadata_ = false;
    return 0;
}

void output_file::open_standard_output() {
    discard();
    keep_standard_output_for_data();
    way_ = way::standard_output;
    standard_output_ = true;
    name_ = "standard output";
    file_ = platform::file::standard_output();
}

void output_file::keep_metadata_of(const input_file& input) {
    keep_input_metadata_ = true;
    metadata_.permissions = input.info().permissions;
    metadata_.modified = input.info().modified;
    metadata_.owner = input.info().owner;
    metadata_.group = input.info().group;
}

int output_file::write_and_close(std::span<const std::uint8_t> bytes) {
    int error = 0;
    if (way_ == way::in_place && !file_.is_open()) {
        error = platform::file::open_for_writing(name_, file_, true);
    }
    if (error == 0) {
        error = file_.write_all(bytes);
    }
    if (error == 0 && (way_ == way::replace || way_ == way::unnamed)) {
        // The new file takes over before it has a name: nothing ever shows
        // it with the temporary file's owner-only permissions.
        // Set-id and sticky bits are never carried over, as gzip and zstd
        // do not: a set-id program restored by root from anyone's file
        // would run with root's rights.
        const std::uint32_t permissions = keep_input_metadata_ || had_file_
                                              ? metadata_.permissions & 0777u
                                              : platform::new_file_permissions();
        const bool owned = keep_input_metadata_ || had_file_;
        error = file_.set_metadata(permissions, owned ? metadata_.owner : -1,
                                   owned ? metadata_.group : -1,
                                   keep_input_metadata_ ? &metadata_.modified : nullptr);
    }
    // An unnamed file gets its name as it is closed; one that failed is
    // gone once closed.
    if (way_ == way::unnamed && error == 0) {
        error = dir_ != nullptr ? dir_->name_and_close(file_, target_, taken_)
                                : platform::name_and_close(file_, target_, taken_);
    } else if (const int closed = file_.close(); error == 0) {
        error = closed;
    }
    if (way_ == way::replace) {
        if (error == 0) {
            // A name that was free when the output was opened is taken
            // only if it still is.
            const platform::if_taken taken = had_file_ ? platform::if_taken::replace : taken_;
            error = dir_ != nullptr ? dir_->rename_temporary(temporary_, target_, taken)
                                    : platform::rename_temporary(temporary_, target_, taken);
        } else {
            remove_temporary();
        }
        temporary_.clear();
    }
    way_ = way::none;
    return error;
}

void output_file::remove_temporary() {
    if (dir_ != nullptr) {
        dir_->remove_temporary(temporary_);
    } else {
        platform::remove_temporary(temporary_);
    }
}

void output_file::discard() {
    file_.close();
    if (way_ == way::replace && !temporary_.empty()) {
        remove_temporary();
        temporary_.clear();
    }
    way_ = way::none;
}

}  // namespace kerv::console
