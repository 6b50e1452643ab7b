/*
 * Gives the rest of the command one way to read, whether the bytes come from a named file or from
 * standard input. The flag standard_ picks the path: named files go through console::input_file,
 * while standard input is read here in steps.
 */
#include "cli/source.h"

#include <algorithm>
#include <cerrno>

namespace kerv::cli {

int source::open_file(const std::string& name) {
    return file_.open(name) ? 0 : file_.open_error();
}

int source::open_in(const platform::directory& dir, const std::string& leaf) {
    return file_.open_in(dir, leaf) ? 0 : file_.open_error();
}

int source::read_up_to(std::size_t limit, std::vector<std::uint8_t>& data, std::size_t spare) {
    if (!standard_) {
        return file_.read_up_to(limit, data, spare);
    }
    constexpr std::size_t STEP = 64 * 1024;
    while (data.size() < limit) {
        const std::size_t have = data.size();
        // `limit` bounds the whole of `data`, including what it held on entry. The buffer grows
        // before each read and is cut back to what arrived, even on an error, so no filler bytes
        // remain.
        const std::size_t want = std::min(STEP, limit - have);
        data.resize(have + want);
        std::size_t got = 0;
        const int error = stdin_.read({data.data() + have, want}, got);
        data.resize(have + got);
        if (error != 0) {
            return error;
        }
        if (got == 0) {
            break;
        }
    }
    return 0;
}

int source::read_some(std::size_t limit, std::vector<std::uint8_t>& data) {
    if (!standard_ || data.size() >= limit) {
        return standard_ ? 0 : read_up_to(limit, data);
    }
    const std::size_t have = data.size();
    data.resize(limit);
    std::size_t got = 0;
    const int error = stdin_.read({data.data() + have, limit - have}, got);
    data.resize(have + got);
    return error;
}

int source::skip_rest(std::size_t& count, std::size_t limit, bool& cut) {
    cut = false;
    std::vector<std::uint8_t> scratch;
    constexpr std::size_t STEP = 64 * 1024;
    for (std::size_t skipped = 0; skipped <= limit; skipped += STEP) {
        scratch.clear();
        if (const int error = read_up_to(STEP, scratch); error != 0) {
            return error;
        }
        count += scratch.size();
        // read_up_to stops short only at the end, so a partial step means nothing is left.
        if (scratch.size() < STEP) {
            return 0;
        }
    }
    cut = true;
    return 0;
}

long long source::known_size() const {
    if (standard_ || file_.info().kind != platform::file_kind::regular) {
        return -1;
    }
    return static_cast<long long>(file_.info().size);
}

}  // namespace kerv::cli
