/*
 * Checks both sizes first, then decodes slot by slot: each flag byte governs up to GROUP_SLOTS
 * slots, lowest bit first, where a set bit copies a literal and a clear bit passes two bytes to
 * copyref.
 */
#include "tests/oracle/pullfile_exact.h"

#include "decode/pullfile.h"
#include "format/format.h"

namespace kerv {

unpack_status pullfile_exact(std::span<const std::uint8_t> file, std::uint32_t start,
                             std::uint32_t packed_size, std::uint32_t orig_size,
                             std::span<std::uint8_t> out) noexcept {
    if (file.size() < packed_size) {
        return unpack_status::truncated;
    }
    if (out.size() < orig_size) {
        return unpack_status::buffer_too_small;
    }
    const std::span<std::uint8_t> data = out.first(orig_size);
    std::size_t in = start;
    std::uint32_t produced = 0;
    while (produced < orig_size) {
        if (in >= file.size()) {
            return unpack_status::data_ends_early;  // The flag byte.
        }
        const unsigned flags = file[in++];
        // Testing produced here ends decoding in mid-group, so flag bits left over after the last
        // output byte are ignored.
        for (std::uint32_t slot = 0; slot < GROUP_SLOTS && produced < orig_size; ++slot) {
            if ((flags >> slot & 1u) != 0) {
                if (in >= file.size()) {
                    return unpack_status::data_ends_early;
                }
                data[produced++] = file[in++];
            } else {
                // in is at most file.size() here, so the subtraction cannot wrap.
                if (file.size() - in < 2) {
                    return unpack_status::data_ends_early;
                }
                produced += copyref(file.data() + in, data, produced);
                in += 2;
            }
        }
    }
    return unpack_status::ok;
}

}  // namespace kerv
