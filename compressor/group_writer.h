// Appends groups to a byte buffer. The flag byte is reserved when a group
// starts; its bits gather in a register as the slots are decided (the same
// as shifting the byte right once per slot and adding 0x80 for each literal)
// and are stored when the group is full or the groups end, so that a literal
// costs no load of the byte it changes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compressor/slot_run.h"
#include "format/format.h"
#include "format/reference.h"

namespace kerv {

// Most group bytes that `data_len` bytes of data can take: all literals, one
// flag byte per eight of them.
constexpr std::size_t max_group_bytes(std::size_t data_len) {
    return data_len + (data_len + GROUP_SLOTS - 1) / GROUP_SLOTS;
}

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
        flags_ |= 1u << slot_;
        *cursor_++ = byte;
        ++slot_;
    }

    // `source` is an absolute position; only its low 12 bits are stored.
    void reference(std::uint32_t source, std::uint32_t length) {
        begin_slot();
        cursor_[0] = reference_first_byte(source);
        cursor_[1] = reference_second_byte(source, length);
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
            flags_ |= literals << slot_;
            cursor_ += bytes;
            items += bytes;
            slot += count;
            slot_ += count;
        }
    }

    void finish() {
        store_flags();
        out_->resize(static_cast<std::size_t>(cursor_ - out_->data()));
    }

  private:
    // A flag byte, eight references, and what append() copies past them.
    static constexpr std::size_t GROUP_ROOM = 1 + 2 * GROUP_SLOTS + slot_run::COPY_SLACK;
    static constexpr std::size_t STRETCH = 16 * 1024;

    void begin_slot() {
        if (slot_ == GROUP_SLOTS) {
            store_flags();
            if (static_cast<std::size_t>(room_ - cursor_) < GROUP_ROOM) [[unlikely]] {
                grow();
            }
            slot_ = 0;
            flag_ = cursor_++;
            flags_ = 0;
        }
    }

    void store_flags() {
        if (flag_ != nullptr) {
            *flag_ = static_cast<std::uint8_t>(flags_);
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
    std::uint8_t* flag_ = nullptr;  // The open group's flag byte...
    std::uint32_t flags_ = 0;       // ...and its bits so far.
    // GROUP_SLOTS before the first item, so that it opens a group.
    std::uint32_t slot_ = GROUP_SLOTS;
};

}  // namespace kerv
