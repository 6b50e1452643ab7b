// Reads back the slots a group_writer has written, from a place it gave
// (group_writer::next_place) on. Only slots whose group is complete can be
// read: those at least GROUP_SLOTS slots behind the writer's.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/group_writer.h"
#include "format/format.h"
#include "format/reference.h"

namespace kerv {

class group_reader {
  public:
    explicit group_reader(const std::vector<std::uint8_t>& groups) : groups_(&groups) {}

    struct cursor {
        group_writer::place at;
        std::uint32_t position;  // Where the slot starts in the data.
    };

    bool is_literal(const cursor& c) const { return (byte(c.at.flag) >> c.at.in_group & 1) != 0; }
    // A literal's byte, or a reference's first one.
    std::uint8_t first(const cursor& c) const { return byte(c.at.item); }
    // A reference's second byte.
    std::uint8_t second(const cursor& c) const { return byte(c.at.item + 1); }

    void step(cursor& c) const {
        if (is_literal(c)) {
            c.position += 1;
            c.at.item += 1;
        } else {
            c.position += reference_length(second(c));
            c.at.item += 2;
        }
        if (++c.at.in_group == GROUP_SLOTS) {
            c.at = {c.at.item, 0, c.at.item + 1};
        }
    }
    // Moves `c` on to the first slot that starts at or after `position`.
    void seek(cursor& c, std::uint32_t position) const {
        while (c.position < position) {
            step(c);
        }
    }

    // The slots from `c` on that start before `until`, written to `writer`
    // with their sources moved `distance` on; `c` is left at the first slot
    // at or after `until`. The groups must not move meanwhile: the writer
    // writes to the vector this reads.
    void copy_moved(cursor& c, std::uint32_t until, std::uint32_t distance,
                    group_writer& writer) const {
        // The writer's state and the cursor in registers, as in the parse.
        group_writer local = std::move(writer);
        const std::uint8_t* const groups = groups_->data();
        std::size_t item = c.at.item;
        std::uint32_t in_group = c.at.in_group;
        std::uint32_t position = c.position;
        std::uint32_t flags = groups[c.at.flag] >> in_group;
        while (position < until) {
            if ((flags & 1) != 0) {
                local.literal(groups[item]);
                position += 1;
                item += 1;
            } else {
                const std::uint8_t second = groups[item + 1];
                const std::uint32_t length = reference_length(second);
                local.reference(reference_position(groups[item], second) + distance, length);
                position += length;
                item += 2;
            }
            flags >>= 1;
            if (++in_group == GROUP_SLOTS) {
                c.at.flag = item;
                flags = groups[item];
                item += 1;
                in_group = 0;
            }
        }
        c.at.item = item;
        c.at.in_group = in_group;
        c.position = position;
        writer = std::move(local);
    }

  private:
    std::uint8_t byte(std::size_t offset) const { return (*groups_)[offset]; }

    const std::vector<std::uint8_t>* groups_;
};

}  // namespace kerv
