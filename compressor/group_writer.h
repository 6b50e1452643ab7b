// Appends groups to a byte buffer. The flag byte is reserved when a group
// starts and its bits are set as the slots are decided, which is the same as
// shifting the byte right once per slot and adding 0x80 for each literal.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compressor/slot_run.h"
#include "format/format.h"

namespace kerv {

class group_writer {
  public:
    // Writes into `out` behind its current contents; finish() trims what is
    // left over. The vector grows as the groups do, a stretch at a time, so
    // that memory the groups never reach is never touched: reserve room for
    // max_group_bytes of the data (and COPY_SLACK) to keep it from moving.
    group_writer(std::vector<std::uint8_t>& out, std::size_t data_len)
        : out_(&out),
          start_(out.size()),
          most_(start_ + max_group_bytes(data_len) + slot_run::COPY_SLACK) {
        out_->resize(std::min(most_, start_ + STRETCH));
        cursor_ = out_->data() + start_;
        room_ = out_->data() + out_->size();
    }

    void literal(std::uint8_t byte) {
        begin_slot();
        *flag_ = static_cast<std::uint8_t>(*flag_ | (1u << slot_));
        *cursor_++ = byte;
        ++slot_;
    }

    // `source` is an absolute position; only its low 12 bits are stored.
    void reference(std::uint32_t source, std::uint32_t length) {
        begin_slot();
        cursor_[0] = static_cast<std::uint8_t>(source & 0xFF);
        cursor_[1] = static_cast<std::uint8_t>(((source >> 4) & 0xF0) + (length - MIN_MATCH));
        cursor_ += 2;
        ++slot_;
    }

    // The slots of `run` from `first` up to, not including, `last`: their
    // literal bits and items are copied up to a group at a time.
    void append(const slot_run& run, slot_run::cursor first, slot_run::cursor last) {
        std::uint32_t slot = first.slot;
        const std::uint8_t* items = run.items() + first.item;
        while (slot < last.slot) {
            begin_slot();
            const std::uint32_t count = std::min(GROUP_SLOTS - slot_, last.slot - slot);
            const std::uint32_t literals = run.literal_bits(slot, count);
            // A literal takes one item byte, a reference two.
            const auto bytes = 2 * count - static_cast<std::uint32_t>(std::popcount(literals));
            std::memcpy(cursor_, items, slot_run::COPY_SLACK);  // at most 16 of them count
            *flag_ = static_cast<std::uint8_t>(*flag_ | literals << slot_);
            cursor_ += bytes;
            items += bytes;
            slot += count;
            slot_ += count;
        }
    }

    void finish() { out_->resize(static_cast<std::size_t>(cursor_ - out_->data())); }

  private:
    // A flag byte, eight references, and what append() copies past them.
    static constexpr std::size_t GROUP_ROOM = 1 + 2 * GROUP_SLOTS + slot_run::COPY_SLACK;
    static constexpr std::size_t STRETCH = 16 * 1024;

    void begin_slot() {
        if (slot_ == GROUP_SLOTS) {
            if (static_cast<std::size_t>(room_ - cursor_) < GROUP_ROOM) [[unlikely]] {
                grow();
            }
            slot_ = 0;
            flag_ = cursor_++;
            *flag_ = 0;
        }
    }

    void grow() {
        const std::uint8_t* const base = out_->data();
        const auto cursor_at = static_cast<std::size_t>(cursor_ - base);
        const auto flag_at = flag_ != nullptr ? static_cast<std::size_t>(flag_ - base) : 0;
        out_->resize(std::min(most_, out_->size() + STRETCH));
        cursor_ = out_->data() + cursor_at;
        flag_ = flag_ != nullptr ? out_->data() + flag_at : nullptr;
        room_ = out_->data() + out_->size();
    }

    std::vector<std::uint8_t>* out_;
    std::size_t start_;
    std::size_t most_;
    std::uint8_t* room_ = nullptr;  // The end of the vector's contents.
    std::uint8_t* cursor_ = nullptr;
    std::uint8_t* flag_ = nullptr;
    // GROUP_SLOTS before the first item, so that it opens a group.
    std::uint32_t slot_ = GROUP_SLOTS;
};

}  // namespace kerv
