// When the parse searches with the newest-first chains (newest_first.h)
// instead of the oldest-first index: while slots keep coming out literal.
// Keeping the oldest-first index up costs about 25 instructions a position
// and the chains two stores, but a walk over a chain visits every member
// inside the window, so where slots do find sources, and above all inside
// runs and crowded tables, the oldest-first index wins. Going back to it
// means filling it again from the window (about 70,000 cycles), so the rule
// asks for much more to enter than to stay.
#pragma once

#include <cstdint>

namespace kerv {

class sparse_mode {
  public:
    // Bytes parsed with the chains between two reviews.
    static constexpr std::uint32_t REVIEW_BYTES = 1024;
    // A walk that visits more members than this leaves the chains at once,
    // before its slot is decided: a run of one byte value puts every
    // position of the window on one chain.
    static constexpr std::uint32_t MOST_WALKED = 256;

    bool on() const { return on_; }
    void leave() {
        on_ = false;
        slots_ = 0;
        extra_ = 0;
    }

    // `slots` slots searched with the oldest-first index, over `bytes`
    // bytes: every byte past one a slot is a reference's.
    void count_dense(std::uint32_t slots, std::uint32_t bytes) {
        slots_ += slots;
        extra_ += bytes - slots;
        if (slots_ >= DENSE_REVIEW_SLOTS) {
            on_ = extra_ * ENTER_RATIO < slots_;
            slots_ = 0;
            extra_ = 0;
        }
    }

    // Whether the chains are kept after `slots` slots of which `references`
    // were references, whose walks visited `walked` members past the first.
    void review_sparse(std::uint32_t slots, std::uint32_t references, std::uint32_t walked) {
        if (references * LEAVE_RATIO > slots || walked > slots) {
            leave();
        }
    }

  private:
    static constexpr std::uint32_t DENSE_REVIEW_SLOTS = 512;
    // Entered while references cover fewer than one byte in ENTER_RATIO
    // slots besides their first; left once more than one slot in
    // LEAVE_RATIO is a reference.
    static constexpr std::uint32_t ENTER_RATIO = 8;
    static constexpr std::uint32_t LEAVE_RATIO = 4;

    bool on_ = false;
    std::uint32_t slots_ = 0;
    std::uint32_t extra_ = 0;
};

}  // namespace kerv
