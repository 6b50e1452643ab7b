// Arbitrary bytes as a compressed file. Whatever they are, unpack answers one
// of its statuses, restores exactly the declared size on success, stays
// inside buffers sized exactly as the contract demands, and gives the same
// answer when the file is cut at unpack_input_bound; and the exact loop and
// the portable fast loop give the same answer and bytes as unpack.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decode/pullfile.h"
#include "format/format.h"
#include "fuzz/check.h"
#include "kerv/kerv.hpp"
#include "tests/oracle/pullfile_exact.h"

using kerv::fuzz::require;

namespace {

constexpr std::size_t SIZE_FIELDS_LEN = 4;

// A heap block of exactly `size` bytes, so that the address sanitizer flags
// the first byte written past it (a vector may round its capacity up).
struct exact_buffer {
    explicit exact_buffer(std::size_t size) : bytes(new std::uint8_t[size]), len(size) {}
    std::span<std::uint8_t> span() { return {bytes.get(), len}; }
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t len;
};

bool is_known(kerv::unpack_status status) {
    switch (status) {
        case kerv::unpack_status::ok:
        case kerv::unpack_status::no_header:
        case kerv::unpack_status::truncated:
        case kerv::unpack_status::data_ends_early:
        case kerv::unpack_status::buffer_too_small:
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The file lives in its own exact block too, so that reading one byte
    // past its end is caught.
    exact_buffer file(size);
    std::copy(data, data + size, file.bytes.get());
    const std::span<const std::uint8_t> whole(file.bytes.get(), size);

    kerv::header_info info{};
    const bool has_header = kerv::read_header(whole, info);
    require(has_header == (size >= SIZE_FIELDS_LEN), "read_header fails only below 4 bytes");

    if (!has_header) {
        std::uint8_t spare[8];
        std::size_t written = 1;
        const auto status = kerv::unpack(whole, spare, written);
        require(status == kerv::unpack_status::no_header, "a short file is no_header");
        require(written == 0, "nothing written without a header");
        return 0;
    }

    const std::uint16_t orig_units =
        static_cast<std::uint16_t>(data[0] << 8 | data[1]);  // big-endian
    const std::uint16_t packed_units = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    require(info.orig_units == orig_units && info.packed_units == packed_units,
            "the size fields are read big-endian");
    require(info.orig_size == 8u * orig_units && info.packed_size == 8u * packed_units,
            "sizes are units times 8");

    // orig_size is at most 524,280, so every input's work is bounded by the
    // header alone, whatever the file's length.
    exact_buffer out(info.orig_size);
    std::size_t written = 1;
    const auto status = kerv::unpack(whole, out.span(), written);
    require(is_known(status), "unpack answers one of its statuses");
    require(status != kerv::unpack_status::no_header, "a 4-byte header is enough to start");
    require(status != kerv::unpack_status::buffer_too_small, "orig_size bytes are enough room");
    require((status == kerv::unpack_status::truncated) == (size < info.packed_size),
            "truncated exactly when the file is shorter than packed_size");
    require(written == (status == kerv::unpack_status::ok ? info.orig_size : 0),
            "written is orig_size on ok and 0 otherwise");

    // unpack's loops are shortcuts: each other way of decoding agrees with it.
    for (const auto pull : {kerv::pullfile_exact, kerv::pullfile_portable}) {
        exact_buffer other(info.orig_size);
        const auto other_status =
            pull(whole, kerv::HEADER_LEN, info.packed_size, info.orig_size, other.span());
        require(other_status == status, "the exact and portable loops give unpack's status");
        require(status != kerv::unpack_status::ok ||
                    std::equal(out.bytes.get(), out.bytes.get() + written, other.bytes.get()),
                "the exact and portable loops restore unpack's bytes");
    }

    // A reader of a stream may stop at the bound; that must not change the answer.
    const std::size_t bound = kerv::unpack_input_bound(info);
    if (bound < size) {
        exact_buffer cut_out(info.orig_size);
        std::size_t cut_written = 1;
        const auto cut_status = kerv::unpack(whole.first(bound), cut_out.span(), cut_written);
        require(cut_status == status, "cutting the file at the bound keeps the status");
        require(cut_written == written, "cutting the file at the bound keeps the size");
        require(std::equal(out.bytes.get(), out.bytes.get() + written, cut_out.bytes.get()),
                "cutting the file at the bound keeps the bytes");
    }

    // One byte short of room is refused before any work.
    if (info.orig_size > 0) {
        exact_buffer small(info.orig_size - 1);
        std::size_t small_written = 1;
        const auto small_status = kerv::unpack(whole, small.span(), small_written);
        // Which of two faults is named first is the decoder's choice; a
        // short buffer stops it before any group is read.
        require(small_status == kerv::unpack_status::buffer_too_small ||
                    (small_status == kerv::unpack_status::truncated && size < info.packed_size),
                "a buffer below orig_size is buffer_too_small");
        require(small_written == 0, "nothing written into a buffer that is too small");
    }
    return 0;
}
