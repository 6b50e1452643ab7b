#include <algorithm>

#include "encode/group_writer.h"
#include "encode/helper_threads.h"
#include "encode/search.h"
#include "encode/thread_caps.h"
#include "encode/threaded.h"
#include "encode/whole_run.h"
#include "format/format.h"
#include "kerv/kerv.hpp"
#include "sys/cpus.h"

namespace kerv {

static_assert(MAX_INPUT_SIZE == SIZE_LIMIT);

static_assert(PACK_HEADROOM == PREFIX_LEN && PACK_TAILROOM == COMPRESS_SLACK);

// The caps that kerv.h states to callers.
static_assert(MAX_THREADS == 12 && BYTES_PER_THREAD == 16 * 1024 && PIECE_LEN == 16 * 1024);
static_assert(ALONE_FOR == std::chrono::microseconds{500});

helper_threads* pool_threads(thread_pool* pool) noexcept {
    return pool != nullptr ? pool->threads_.get() : nullptr;
}

thread_pool::thread_pool(unsigned threads)
    : threads_(std::make_unique<helper_threads>(pool_threads_for(threads),
                                                helper_threads::start::on_first_post)) {}

thread_pool::~thread_pool() = default;

unsigned thread_pool::size() const noexcept {
    return threads_->size();
}

unsigned usable_cpus() noexcept {
    return platform::usable_cpus();
}

namespace {

// The groups for the data in `space` (the zero prefix, the data, the slack),
// sequential or threaded as `options` and the data's size allow.
// Threads started for the call are asked for once the calling thread would
// take longer than `alone_for` alone.
void encode(const std::vector<std::uint8_t>& space, std::size_t data_len,
            std::vector<std::uint8_t>& out, const pack_options& options,
            std::chrono::microseconds alone_for) {
    const auto end = static_cast<std::uint32_t>(PREFIX_LEN + data_len);
    unsigned helpers = helpers_for(data_len, options.threads);
    helper_threads* const pool = pool_threads(options.pool);
    if (pool != nullptr) {
        helpers = std::min(helpers, pool->size());
    }
    if (helpers == 0) {
        compress_sequential(space.data(), end, PREFIX_LEN, out);
        return;
    }
    compress_threaded(space.data(), end, PREFIX_LEN, out,
                      {PIECE_LEN, helpers, pool, alone_for,
                       pool == nullptr && keep_off_caller(platform::usable_cpus())});
}

// The file for the data in `space`, which holds the position space (the
// zero prefix, then the data) and COMPRESS_SLACK bytes behind it.
pack_status pack_space(const std::vector<std::uint8_t>& space, std::vector<std::uint8_t>& file,
                       const pack_options& options, std::chrono::microseconds alone_for) {
    const std::size_t data_len = space.size() - PREFIX_LEN - COMPRESS_SLACK;
    std::vector<std::uint8_t> out(HEADER_LEN, 0);
    // Room for the longest file of this data and what the group writer
    // copies past its end: the groups never move.
    out.reserve(max_file_size(data_len) + slot_run::COPY_SLACK);
    encode(space, data_len, out, options, alone_for);
    if (out.size() >= SIZE_LIMIT) {
        return pack_status::output_too_large;
    }

    const auto put16 = [&out](std::uint32_t offset, std::size_t bytes) {
        // The header holds counts of whole units; both fit 16 bits by the checks above.
        const auto units = static_cast<std::uint16_t>(bytes / UNIT_LEN);
        const std::uint16_t stored = shortswap(units);
        out[offset] = static_cast<std::uint8_t>(stored & 0xFF);  // memory order, little-endian
        out[offset + 1] = static_cast<std::uint8_t>(stored >> 8);
    };
    put16(ORIG_UNITS_OFFSET, data_len);
    put16(PACKED_UNITS_OFFSET, out.size());

    const std::uint8_t pad = out.back();
    while (out.size() % PAD_MULTIPLE != 0) {
        out.push_back(pad);
    }
    file = std::move(out);
    return pack_status::ok;
}

// pack_in_place's work, with threads started for the call after `alone_for`.
pack_status pack_behind_headroom(std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& file,
                                 const pack_options& options, std::chrono::microseconds alone_for) {
    if (buffer.size() - PREFIX_LEN >= MAX_INPUT_SIZE) {
        return pack_status::input_too_large;
    }
    std::fill_n(buffer.begin(), PREFIX_LEN, std::uint8_t{0});
    const std::size_t size = buffer.size();
    buffer.resize(size + COMPRESS_SLACK);
    // Whatever happens, the buffer is left as it came, but for the headroom.
    struct trim {
        std::vector<std::uint8_t>& buffer;
        std::size_t size;
        ~trim() { buffer.resize(size); }
    } const trimmed{buffer, size};
    return pack_space(buffer, file, options, alone_for);
}

}  // namespace

std::size_t pack_bound(std::size_t n) noexcept {
    if (n >= MAX_INPUT_SIZE) {
        return 0;
    }
    // A file of SIZE_LIMIT bytes or more is refused, but for padding up to it.
    static_assert(SIZE_LIMIT % PAD_MULTIPLE == 0);
    return std::min<std::size_t>(max_file_size(n), SIZE_LIMIT);
}

pack_status pack(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& file,
                 const pack_options& options) {
    if (data.size() >= MAX_INPUT_SIZE) {
        return pack_status::input_too_large;
    }
    std::vector<std::uint8_t> space(PREFIX_LEN + data.size() + COMPRESS_SLACK);
    std::copy(data.begin(), data.end(), space.begin() + PREFIX_LEN);
    return pack_space(space, file, options, ALONE_FOR);
}

pack_status pack_in_place(std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& file,
                          const pack_options& options) {
    return pack_behind_headroom(buffer, file, options, ALONE_FOR);
}

pack_status pack_whole_run(std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& file,
                           unsigned threads) {
    return pack_behind_headroom(buffer, file, {.threads = threads}, WHOLE_RUN_ALONE_FOR);
}

}  // namespace kerv
