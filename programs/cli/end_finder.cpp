#include "cli/end_finder.h"

#include <algorithm>

namespace kerv::cli {

end_finder::end_finder(const header_info& header)
    : orig_size_(header.orig_size),
      packed_units_(header.packed_units),
      groups_from_(std::size_t{header.packed_units} * UNIT_LEN),
      fallback_(std::size_t{header.packed_size} + UNIT_LEN),
      window_from_(groups_from_ == 0 ? 0 : groups_from_ - 1) {}

void end_finder::take(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!walking_ && taken_ >= window_from_ + window_.size()) {
            taken_ += bytes.size() - at;  // Nothing further can change the answer.
            return;
        }
        std::size_t used = 0;
        if (walking_ && skip_group(bytes.subspan(at), used)) {
            at += used;
            continue;
        }
        take_one(bytes[at++]);
    }
}

bool end_finder::skip_group(std::span<const std::uint8_t> bytes, std::size_t& used) {
    // Every byte of the group lies before the window, so no end can be
    // among its items and none of its bytes is one the answer reads.
    if (slot_ != GROUP_SLOTS || in_reference_ || taken_ < HEADER_LEN ||
        taken_ + GROUP_MAX > window_from_ || bytes.size() < GROUP_MAX) {
        return false;
    }
    const std::uint8_t flags = bytes[0];
    std::size_t at = 1;
    for (std::uint32_t slot = 0; slot < GROUP_SLOTS; ++slot) {
        if ((static_cast<unsigned>(flags) >> slot & 1U) != 0) {
            produced_ += 1;
            at += 1;
        } else {
            // The length sits in the low four bits of a reference's second byte.
            produced_ += (bytes[at + 1] & 0x0FU) + MIN_MATCH;
            at += 2;
        }
    }
    taken_ += at;
    used = at;
    if (produced_ > orig_size_ + (UNIT_LEN - 1)) {
        walking_ = false;
    }
    return true;
}

void end_finder::take_one(std::uint8_t byte) {
    const std::size_t position = taken_++;
    if (position >= window_from_ && position - window_from_ < window_.size()) {
        window_[position - window_from_] = byte;
    }
    if (!walking_) {
        return;
    }
    if (position < HEADER_LEN) {
        if (taken_ == HEADER_LEN) {
            at_boundary();
        }
        return;
    }
    if (slot_ == GROUP_SLOTS) {
        flags_ = byte;
        slot_ = 0;
        return;
    }
    if ((static_cast<unsigned>(flags_) >> slot_ & 1U) != 0) {
        produced_ += 1;
    } else if (!in_reference_) {
        in_reference_ = true;
        return;
    } else {
        in_reference_ = false;
        produced_ += (byte & 0x0FU) + MIN_MATCH;
    }
    ++slot_;
    at_boundary();
}

void end_finder::at_boundary() {
    // The encoder's items cover the whole input, of orig_size + t bytes for
    // a tail t of 0 to 7, and end where packed_units says, give or take 7
    // bytes. Past either, no later item can end them.
    if (produced_ > orig_size_ + (UNIT_LEN - 1) || taken_ / UNIT_LEN > packed_units_) {
        walking_ = false;
        return;
    }
    if (produced_ >= orig_size_ && taken_ / UNIT_LEN == packed_units_) {
        ends_[end_count_++] = taken_;
    }
}

std::size_t end_finder::end() const {
    // Copies of the groups' last byte pad them to a multiple of 4. Of the
    // ends the bytes allow, the latest, so that nothing the encoder writes
    // is taken for bytes after the padding.
    std::size_t latest = 0;
    for (std::size_t i = 0; i < end_count_; ++i) {
        const std::size_t groups_end = ends_[i];
        const std::size_t padded = (groups_end + PAD_MULTIPLE - 1) / PAD_MULTIPLE * PAD_MULTIPLE;
        if (padded > taken_) {
            continue;
        }
        bool padding = true;
        for (std::size_t at = groups_end; at < padded; ++at) {
            padding = padding && byte_at(at) == byte_at(groups_end - 1);
        }
        if (padding) {
            latest = std::max(latest, padded);
        }
    }
    return latest != 0 ? latest : fallback_;
}

}  // namespace kerv::cli
