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
// The line after several files: their sums and the ratio of the sums.
std::string list_totals(const listed_file& sums);
// --json: the same fields as one JSON object on a line of its own,
//   {"compressed":16,"restored":8,"ratio":0.500,"exact":true,"name":"a.cmp"}
// in that order. A name is a JSON string of its bytes read as UTF-8; a byte
// that is not part of valid UTF-8 is written as the lone surrogate
// \udc80 to \udcff (the byte plus 0xdc00), as Python's "surrogateescape"
// reads and writes names.
std::string list_json(const listed_file& file, const std::string& name);

// Where the group data of a file that decodes ends: just past the last byte
// decoding reads. Requires that `file` decodes (kerv::unpack gave ok).
std::size_t group_data_end(std::span<const std::uint8_t> file, const header_info& header);

// Where a file that decodes would end had the encoder written it: past the
// groups, the items of a lost tail that decoding never reads among them, and
// the padding. Of the ends its bytes allow, the latest, so that nothing the
// encoder writes is taken for bytes after the padding; a file no encoder
// wrote is given the latest end any could have, 8 bytes past packed_size.
// `seen` must reach that far where the file does.
std::size_t encoded_end(std::span<const std::uint8_t> seen, const header_info& header);

// The line -v adds: the header's fields, where the groups end, the padding
// after them (up to the next multiple of 4) and the bytes after encoded_end.
// `seen` is what was read of the file; `compressed` its whole size.
std::string list_details(std::span<const std::uint8_t> seen, std::size_t compressed,
                         const header_info& header);

}  // namespace kerv::cli
