// The lines of `kerv -l`, and the facts about a compressed file behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kerv/kerv.hpp"

namespace kerv::cli {

// The columns' titles, printed once before the first file.
std::string list_heading();

struct listed_file {
    std::size_t compressed = 0;  // The file's size in bytes.
    std::size_t restored = 0;    // The bytes it restores.
    bool exact = false;          // Repacking the restored bytes gives the file back.
};
std::string list_line(const listed_file& file, const std::string& name);

// Where the group data of a file that decodes ends: just past the last byte
// decoding reads. Requires that `file` decodes (kerv::unpack gave ok).
std::size_t group_data_end(std::span<const std::uint8_t> file, const header_info& header);

// The line -v adds: the header's fields, where the groups end, the padding
// after them (up to the next multiple of 4) and whatever follows it.
// `seen` is what was read of the file; `compressed` its whole size.
std::string list_details(std::span<const std::uint8_t> seen, std::size_t compressed,
                         const header_info& header);

}  // namespace kerv::cli
