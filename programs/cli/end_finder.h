// Where a compressed file would end had the encoder written it, worked out
// from its bytes as they go by: a reader that streams a file through the
// decoder need not hold it to tell bytes after its padding. encoded_end
// (listing.h) is this finder over a whole span.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/format.h"
#include "kerv/kerv.hpp"

namespace kerv::cli {

class end_finder {
  public:
    explicit end_finder(const header_info& header);

    // Takes the file's next bytes, from its first, in chunks of any size.
    void take(std::span<const std::uint8_t> bytes);

    // encoded_end of every byte taken so far.
    std::size_t end() const;

  private:
    // Most bytes of one group: its flag byte and eight references.
    static constexpr std::size_t GROUP_MAX = 1 + 2 * GROUP_SLOTS;

    void take_one(std::uint8_t byte);
    // Steps over a whole group of `bytes` at once, where it ends well before
    // any byte that can matter; false, without moving, elsewhere.
    bool skip_group(std::span<const std::uint8_t> bytes, std::size_t& used);
    // Between two items (and before the first): notes where the groups
    // would end if the encoder's items ended here.
    void at_boundary();
    std::uint8_t byte_at(std::size_t position) const { return window_[position - window_from_]; }

    std::size_t orig_size_;
    std::size_t packed_units_;
    std::size_t groups_from_;  // packed_units * 8: the first byte a groups' end can be.
    std::size_t fallback_;     // The end of a file no encoder wrote.

    std::size_t taken_ = 0;
    std::size_t produced_ = 0;  // Bytes the items so far restore.
    std::uint32_t slot_ = GROUP_SLOTS;
    std::uint8_t flags_ = 0;
    bool in_reference_ = false;  // A reference's first byte is taken, its second awaited.
    bool walking_ = true;        // An end can still be found among the items to come.

    // The bytes where the groups and their padding can end: from the last
    // byte before the first possible end to the last padding byte after the
    // latest one.
    std::size_t window_from_;
    std::array<std::uint8_t, 1 + UNIT_LEN> window_{};

    // The ends of the groups that cover orig_size and a tail of 0 to 7 bytes
    // and agree with packed_units; at most one for each tail.
    std::array<std::size_t, UNIT_LEN> ends_{};
    std::size_t end_count_ = 0;
};

}  // namespace kerv::cli
