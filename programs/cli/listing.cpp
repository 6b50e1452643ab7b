#include "cli/listing.h"

#include <algorithm>
#include <cstdio>

#include "format/format.h"

namespace kerv::cli {

std::string list_heading() {
    char line[128];
    std::snprintf(line, sizeof line, "%12s %12s %7s %5s  %s\n", "compressed", "restored", "ratio",
                  "exact", "name");
    return line;
}

std::string list_line(const listed_file& file, const std::string& name) {
    char numbers[96];
    // A file that decodes has at least its 4 bytes of sizes, so the ratio
    // never divides by zero.
    std::snprintf(numbers, sizeof numbers, "%12zu %12zu %7.3f %5s  ", file.compressed,
                  file.restored,
                  static_cast<double>(file.restored) / static_cast<double>(file.compressed),
                  file.exact ? "yes" : "no");
    return numbers + name + "\n";
}

std::size_t group_data_end(std::span<const std::uint8_t> file, const header_info& header) {
    std::size_t at = HEADER_LEN;
    std::size_t produced = 0;
    while (produced < header.orig_size && at < file.size()) {
        const std::uint8_t flags = file[at++];
        for (std::uint32_t slot = 0; slot < GROUP_SLOTS && produced < header.orig_size; ++slot) {
            if ((flags >> slot & 1U) != 0) {
                at += 1;
                produced += 1;
            } else {
                // The length sits in the low four bits of a reference's second byte.
                produced += (file[std::min(at + 1, file.size() - 1)] & 0x0FU) + MIN_MATCH;
                at += 2;
            }
        }
    }
    return std::min(at, file.size());
}

std::string list_details(std::span<const std::uint8_t> seen, std::size_t compressed,
                         const header_info& header) {
    const std::size_t end = group_data_end(seen, header);
    const std::size_t padded =
        std::min(compressed, (end + PAD_MULTIPLE - 1) / PAD_MULTIPLE * PAD_MULTIPLE);
    unsigned reserved = 0;
    for (std::uint32_t i = 0; i < RESERVED_LEN && RESERVED_OFFSET + i < seen.size(); ++i) {
        reserved = reserved << 8 | seen[RESERVED_OFFSET + i];
    }
    char line[256];
    std::snprintf(
        line, sizeof line,
        "%12s orig_units %u (%u bytes), packed_units %u (%u bytes), reserved %08x; "
        "groups end at byte %zu, padding %zu, after it %zu\n",
        "", static_cast<unsigned>(header.orig_units), static_cast<unsigned>(header.orig_size),
        static_cast<unsigned>(header.packed_units), static_cast<unsigned>(header.packed_size),
        reserved, end, padded - end, compressed - padded);
    return line;
}

}  // namespace kerv::cli
