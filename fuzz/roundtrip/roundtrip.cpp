// Arbitrary bytes (up to 64 KB) packed and unpacked again. The file must
// have exactly the layout of the format, every reference in it must be one a
// writer may store, packing must not depend on anything but the input, and
// the first whole units must come back unchanged, also through the C
// interface.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encode/search.h"
#include "format/format.h"
#include "fuzz/check.h"
#include "kerv/kerv.h"
#include "kerv/kerv.hpp"

using kerv::fuzz::require;

namespace {

constexpr std::size_t MAX_FUZZ_INPUT = 64 * 1024;

std::uint32_t get16(std::span<const std::uint8_t> file, std::uint32_t offset) {
    return static_cast<std::uint32_t>(file[offset]) << 8 | file[offset + 1];
}

// Walks the group data on its own (without the decoder) and checks what a
// writer promises: full groups but the last, slot 0 never empty, every
// reference 3 to 18 long with a distance of 1 to 4,095 that does not reach
// before position 0, and exactly `n` bytes covered with nothing left over.
void check_groups(std::span<const std::uint8_t> groups, std::size_t n) {
    std::size_t at = 0;
    std::uint64_t current = kerv::PREFIX_LEN;
    const std::uint64_t end = kerv::PREFIX_LEN + n;
    while (at < groups.size()) {
        require(current < end, "no group after the data is covered");
        const std::uint8_t flags = groups[at++];
        for (std::uint32_t slot = 0; slot < kerv::GROUP_SLOTS; ++slot) {
            if (current == end) {
                require(slot > 0, "slot 0 is never empty");
                require((flags >> slot) == 0, "empty slots have flag bit 0");
                break;
            }
            require(at < groups.size(), "an item the data still needs is present");
            if ((flags >> slot) & 1u) {
                ++at;
                ++current;
                continue;
            }
            require(at + 1 < groups.size(), "a reference has both bytes");
            const std::uint32_t low = groups[at];
            const std::uint32_t high = groups[at + 1];
            at += 2;
            const std::uint32_t position = low | (high >> 4) << 8;
            const std::uint32_t length = (high & 0x0F) + kerv::MIN_MATCH;
            // The one source 1 to 4,095 back whose value mod 4,096 is `position`.
            const std::uint32_t distance =
                static_cast<std::uint32_t>(current - position) % kerv::WINDOW_SIZE;
            require(distance != 0, "no reference of distance 0 or 4,096");
            require(distance <= current, "no source before position 0");
            require(current + length <= end, "a reference does not run past the data");
            current += length;
        }
    }
    require(current == end, "the groups cover every byte of the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, MAX_FUZZ_INPUT);
    const std::span<const std::uint8_t> input(data, size);

    std::vector<std::uint8_t> file;
    require(kerv::pack(input, file) == kerv::pack_status::ok, "64 KB always packs");
    std::vector<std::uint8_t> again{0xAA};  // pack replaces what was there
    require(kerv::pack(input, again) == kerv::pack_status::ok, "packing again succeeds");
    require(file == again, "packing twice gives the same file");

    // Layout: header, the encoder's groups, 0 to 3 copies of the last byte.
    std::vector<std::uint8_t> space(kerv::PREFIX_LEN + size, 0);
    std::copy(input.begin(), input.end(), space.begin() + kerv::PREFIX_LEN);
    std::vector<std::uint8_t> groups;
    kerv::compress(space, kerv::PREFIX_LEN, groups);
    check_groups(groups, size);

    const std::size_t unpadded = kerv::HEADER_LEN + groups.size();
    require(file.size() % kerv::PAD_MULTIPLE == 0, "the file is a multiple of 4 bytes");
    require(file.size() == unpadded + (kerv::PAD_MULTIPLE - unpadded % kerv::PAD_MULTIPLE) %
                                          kerv::PAD_MULTIPLE,
            "padding is the fewest bytes that reach a multiple of 4");
    require(get16(file, kerv::ORIG_UNITS_OFFSET) == size / kerv::UNIT_LEN, "orig_units is n / 8");
    require(get16(file, kerv::PACKED_UNITS_OFFSET) == unpadded / kerv::UNIT_LEN,
            "packed_units counts header and groups");
    require(std::all_of(file.begin() + kerv::RESERVED_OFFSET,
                        file.begin() + kerv::RESERVED_OFFSET + kerv::RESERVED_LEN,
                        [](std::uint8_t b) { return b == 0; }),
            "reserved is zero");
    require(std::equal(groups.begin(), groups.end(), file.begin() + kerv::HEADER_LEN),
            "the groups follow the header");
    require(std::all_of(file.begin() + static_cast<std::ptrdiff_t>(unpadded), file.end(),
                        [&](std::uint8_t b) { return b == file[unpadded - 1]; }),
            "padding repeats the last byte of header and groups");

    // Back again, into a block of exactly the declared size.
    kerv::header_info info{};
    require(kerv::read_header(file, info), "a packed file has a header");
    const std::size_t restored = size / kerv::UNIT_LEN * kerv::UNIT_LEN;
    require(info.orig_size == restored, "the header declares the whole units");
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[restored]);
    std::size_t written = 0;
    require(kerv::unpack(file, {out.get(), restored}, written) == kerv::unpack_status::ok,
            "a packed file unpacks");
    require(written == restored, "unpack restores the whole units");
    require(std::equal(data, data + restored, out.get()), "the whole units come back unchanged");

    // A stream reader that stops at the bound must still get the same data.
    const std::size_t bound = kerv::unpack_input_bound(info);
    if (bound < file.size()) {
        std::unique_ptr<std::uint8_t[]> cut_out(new std::uint8_t[restored]);
        require(kerv::unpack(std::span(file).first(bound), {cut_out.get(), restored}, written) ==
                    kerv::unpack_status::ok,
                "a packed file cut at the input bound unpacks");
        require(std::equal(data, data + restored, cut_out.get()),
                "a packed file cut at the input bound restores the same units");
    }

    // The C interface: the same file, within the bound, into a buffer of its
    // exact size; one byte less is refused with nothing written past it.
    require(file.size() <= kerv_pack_bound(size), "the file fits the pack bound");
    constexpr std::uint8_t GUARD = 0x5C;
    std::vector<std::uint8_t> dst(file.size() + 1, GUARD);
    std::size_t dst_size = 0;
    require(kerv_pack(data, size, dst.data(), file.size(), &dst_size, nullptr) == KERV_OK &&
                dst_size == file.size() && std::equal(file.begin(), file.end(), dst.begin()) &&
                dst.back() == GUARD,
            "kerv_pack writes the same file into a buffer of its size");
    std::fill(dst.begin(), dst.end(), GUARD);
    require(kerv_pack(data, size, dst.data(), file.size() - 1, &dst_size, nullptr) ==
                    KERV_DST_TOO_SMALL &&
                dst_size == 0 && dst[file.size() - 1] == GUARD,
            "kerv_pack refuses a buffer one byte short and writes nothing past it");
    return 0;
}
