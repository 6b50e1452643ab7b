// The slots of one stretch of a parse, kept as the format writes them but
// without the groups: the item bytes in order, and one bit per slot that is
// set for a literal. Pieces parsed on their own threads are kept like this,
// so that stitching them into groups is mostly copying.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "format/format.h"
#include "format/reference.h"

namespace kerv {

class slot_run {
  public:
    // Readable bytes behind the items, so that up to 16 of them can be
    // copied at once.
    static constexpr std::uint32_t COPY_SLACK = 16;

    // Room for the slots that cover at most max_bytes bytes of data.
    explicit slot_run(std::uint32_t max_bytes)
        : items_(new std::uint8_t[max_bytes + COPY_SLACK]),
          literal_bits_(new std::uint64_t[max_bytes / 64 + 1]) {}

    void literal(std::uint8_t byte) {
        mark(true);
        items_[item_bytes_++] = byte;
    }

    // Whether literals() may be called: always.
    static constexpr bool takes_literals() { return true; }

    // `count` literals (at most GROUP_SLOTS), read from `bytes` on;
    // GROUP_SLOTS bytes are read whatever the count.
    void literals(const std::uint8_t* bytes, std::uint32_t count) {
        static_assert(COPY_SLACK >= GROUP_SLOTS && GROUP_SLOTS < 64);
        std::memcpy(items_.get() + item_bytes_, bytes, GROUP_SLOTS);
        item_bytes_ += count;
        // Each word of bits is cleared by the first slot it holds.
        const std::uint32_t shift = slots_ % 64;
        std::uint64_t& word = literal_bits_[slots_ / 64];
        const std::uint64_t bits = (std::uint64_t{1} << count) - 1;
        word = (shift == 0 ? 0 : word) | bits << shift;
        if (shift + count > 64) {
            literal_bits_[slots_ / 64 + 1] = bits >> (64 - shift);
        }
        slots_ += count;
    }

    // `source` is an absolute position; only its low 12 bits are stored.
    void reference(std::uint32_t source, std::uint32_t length) {
        mark(false);
        items_[item_bytes_] = reference_first_byte(source);
        items_[item_bytes_ + 1] = reference_second_byte(source, length);
        item_bytes_ += 2;
    }

    std::uint32_t slots() const { return slots_; }
    std::uint32_t item_bytes() const { return item_bytes_; }
    const std::uint8_t* items() const { return items_.get(); }
    bool is_literal(std::uint32_t slot) const {
        return (literal_bits_[slot / 64] >> (slot % 64) & 1) != 0;
    }
    // Up to 8 literal bits from `slot` on, slot first in the lowest bit.
    std::uint32_t literal_bits(std::uint32_t slot, std::uint32_t count) const {
        const std::uint32_t word = slot / 64;
        const std::uint32_t shift = slot % 64;
        std::uint64_t bits = literal_bits_[word] >> shift;
        if (shift + count > 64) {
            bits |= literal_bits_[word + 1] << (64 - shift);
        }
        return static_cast<std::uint32_t>(bits) & ((1u << count) - 1);
    }

    // Walks the slots, with where each one starts in the data and in the items.
    struct cursor {
        std::uint32_t slot = 0;
        std::uint32_t item = 0;
        std::uint32_t position = 0;
    };
    void step(cursor& c) const {
        const bool literal = is_literal(c.slot);
        c.position += literal ? 1 : reference_length(items_[c.item + 1]);
        c.item += literal ? 1 : 2;
        ++c.slot;
    }
    // Moves `c` on to the first slot that starts at or after `position`, or
    // to the end of the run.
    void seek(cursor& c, std::uint32_t position) const {
        while (c.slot < slots_ && c.position < position) {
            step(c);
        }
    }
    // Whether a slot of the run starts where `c` stands and at `position`.
    bool starts_at(const cursor& c, std::uint32_t position) const {
        return c.slot < slots_ && c.position == position;
    }

  private:
    void mark(bool literal) {
        std::uint64_t& word = literal_bits_[slots_ / 64];
        const std::uint64_t bit = std::uint64_t{1} << (slots_ % 64);
        word = (slots_ % 64 == 0 ? 0 : word) | (literal ? bit : 0);
        ++slots_;
    }

    std::unique_ptr<std::uint8_t[]> items_;
    std::unique_ptr<std::uint64_t[]> literal_bits_;
    std::uint32_t slots_ = 0;
    std::uint32_t item_bytes_ = 0;
};

}  // namespace kerv
