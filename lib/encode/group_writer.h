// Appends groups to a byte buffer. The flag byte is reserved when a group
// starts; its bits gather in a register as the slots are decided, shifted
// right once per slot with a literal's bit added at the top, and are stored
// when the group is full or the groups end, so that a literal costs no load
// of the byte it changes. A marker bit above them, shifted with them, tells
// when the group is full, so that no count of slots is kept beside them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode/slot_run.h"
#include "format/format.h"
#include "format/reference.h"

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
        flag_ = cursor_;
        room_ = out_->data() + out_->size();
    }

    // Inlined wherever a slot is written, as is begin_slot: the parse's
    // function is large enough that g++ stops inlining them of itself, and
    // a call takes the writer's fields out of the registers of its loop
    // (text 3 to 5% slower once the parse wrote slots in one more place).
    [[gnu::always_inline]] void literal(std::uint8_t byte) {
        begin_slot();
        flags_ = (flags_ >> 1) | LITERAL_BIT;
        *cursor_++ = byte;
    }

    // `source` is an absolute position; only its low 12 bits are stored.
    [[gnu::always_inline]] void reference(std::uint32_t source, std::uint32_t length) {
        begin_slot();
        cursor_[0] = reference_first_byte(source);
        cursor_[1] = reference_second_byte(source, length);
        cursor_ += 2;
        flags_ >>= 1;
    }

    // Whether literals() may be called: where the next slot opens a group.
    bool takes_literals() const { return flags_ < 2 * FULL; }

    // `count` literals (at most GROUP_SLOTS) that open a group, read from
    // `bytes` on; GROUP_SLOTS bytes are read whatever the count. A group of
    // them costs one copy and one change of the flags, where a literal at a
    // time cost its own store, shift and test for a full group.
    [[gnu::always_inline]] void literals(const std::uint8_t* bytes, std::uint32_t count) {
        begin_slot();
        std::memcpy(cursor_, bytes, GROUP_SLOTS);
        cursor_ += count;
        flags_ = (flags_ >> count) | ((1u << count) - 1) << (FLAGS_AT + GROUP_SLOTS - count);
    }

    // The slots of `run` from `first` up to, not including, `last`: their
    // literal bits and items are copied up to a group at a time.
    void append(const slot_run& run, slot_run::cursor first, slot_run::cursor last) {
        std::uint32_t slot = first.slot;
        const std::uint8_t* items = run.items() + first.item;
        while (slot < last.slot) {
            begin_slot();
            const std::uint32_t count = std::min(GROUP_SLOTS - slots_in_group(), last.slot - slot);
            const std::uint32_t literals = run.literal_bits(slot, count);
            // A literal takes one item byte, a reference two.
            const auto bytes = 2 * count - static_cast<std::uint32_t>(std::popcount(literals));
            std::memcpy(cursor_, items, slot_run::COPY_SLACK);  // at most 16 of them count
            flags_ = (flags_ >> count) | literals << (FLAGS_AT + GROUP_SLOTS - count);
            cursor_ += bytes;
            items += bytes;
            slot += count;
        }
    }

    // Where the next slot goes: its group's flag byte, its place in the
    // group and its item, as offsets into the vector, which may move.
    struct place {
        std::size_t flag;
        std::uint32_t in_group;
        std::size_t item;
    };
    place next_place() const {
        const auto at = [this](const std::uint8_t* p) {
            return static_cast<std::size_t>(p - out_->data());
        };
        if (flags_ < 2 * FULL) {
            return {at(cursor_), 0, at(cursor_) + 1};  // It opens a group.
        }
        return {at(flag_), slots_in_group(), at(cursor_)};
    }

    void finish() {
        // literals() with none opens a group for the slot that follows; a
        // parse that stopped before that slot leaves it empty, and an empty
        // group is no group.
        if (flags_ == OPEN) {
            cursor_ = flag_;
        }
        store_flags();
        out_->resize(static_cast<std::size_t>(cursor_ - out_->data()));
    }

  private:
    // A flag byte, eight references, and what append() copies past them.
    static constexpr std::size_t GROUP_ROOM = 1 + 2 * GROUP_SLOTS + slot_run::COPY_SLACK;
    static constexpr std::size_t STRETCH = 16 * 1024;

    // The flag bits of a group's slots end up at FLAGS_AT and above, and the
    // marker, which starts at OPEN, just above them.
    static constexpr std::uint32_t FLAGS_AT = 8;
    static constexpr std::uint32_t LITERAL_BIT = 1u << (FLAGS_AT + GROUP_SLOTS - 1);
    static constexpr std::uint32_t FULL = 1u << (FLAGS_AT + GROUP_SLOTS);
    static constexpr std::uint32_t OPEN = FULL << GROUP_SLOTS;

    std::uint32_t slots_in_group() const {
        return static_cast<std::uint32_t>(std::countl_zero(flags_)) -
               static_cast<std::uint32_t>(std::countl_zero(OPEN));
    }

    [[gnu::always_inline]] void begin_slot() {
        if (flags_ < 2 * FULL) {
            // The group is full, or none has opened and the byte stored is
            // where the first one's flags will go.
            *flag_ = static_cast<std::uint8_t>(flags_ >> FLAGS_AT);
            if (static_cast<std::size_t>(room_ - cursor_) < GROUP_ROOM) [[unlikely]] {
                const ends moved = grown(*out_, most_, cursor_);
                cursor_ = moved.cursor;
                room_ = moved.room;
            }
            flag_ = cursor_++;
            flags_ = OPEN;
        }
    }

    // The open group's flag byte, its slots so far in the low bits.
    void store_flags() {
        const std::uint32_t missing = GROUP_SLOTS - slots_in_group();
        *flag_ = static_cast<std::uint8_t>(flags_ >> (FLAGS_AT + missing));
    }

    struct ends {
        std::uint8_t* cursor;
        std::uint8_t* room;
    };

    // The vector a stretch longer, and where `cursor` and the end of its
    // contents now are. It takes no `this`: a writer whose address never
    // leaves the parse's loop keeps its fields in registers there (a
    // literal in random bytes cost 11.5 instructions with them in memory).
    // Called between groups, when no flag byte is open.
    [[gnu::noinline]] static ends grown(std::vector<std::uint8_t>& out, std::size_t most,
                                        std::uint8_t* cursor) {
        const auto cursor_at = static_cast<std::size_t>(cursor - out.data());
        out.resize(std::min(most, out.size() + STRETCH));
        return {out.data() + cursor_at, out.data() + out.size()};
    }

    std::vector<std::uint8_t>* out_;
    std::size_t start_;
    std::size_t most_;
    std::uint8_t* room_ = nullptr;  // The end of the vector's contents.
    std::uint8_t* cursor_ = nullptr;
    std::uint8_t* flag_;  // The open group's flag byte...
    // ...and its bits so far, below the marker; full before the first item,
    // so that it opens a group.
    std::uint32_t flags_ = FULL;
};

}  // namespace kerv
