// Appends groups to a byte vector. The flag byte is reserved when a group
// starts and its bits are set as the slots are decided, which is the same as
// shifting the byte right once per slot and adding 0x80 for each literal.
#pragma once

#include <cstdint>
#include <vector>

#include "format/format.h"

namespace kerv {

class group_writer {
public:
    explicit group_writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void literal(std::uint8_t byte) {
        begin_slot();
        out_[flag_at_] = static_cast<std::uint8_t>(out_[flag_at_] | (1u << slot_));
        out_.push_back(byte);
        ++slot_;
    }

    // `source` is an absolute position; only its low 12 bits are stored.
    void reference(std::uint32_t source, std::uint32_t length) {
        begin_slot();
        out_.push_back(static_cast<std::uint8_t>(source & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(((source >> 4) & 0xF0) + (length - MIN_MATCH)));
        ++slot_;
    }

private:
    void begin_slot() {
        if (slot_ == GROUP_SLOTS) {
            slot_ = 0;
        }
        if (slot_ == 0) {
            flag_at_ = out_.size();
            out_.push_back(0);
        }
    }

    std::vector<std::uint8_t>& out_;
    std::size_t flag_at_ = 0;
    // GROUP_SLOTS before the first item, so that it opens a group.
    std::uint32_t slot_ = GROUP_SLOTS;
};

}  // namespace kerv
