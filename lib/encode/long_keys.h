// A second index for data whose 3-byte buckets are crowded (small alphabets,
// tables, long runs of repeats), over keys of LONG bytes. The oldest source
// that shares LONG bytes with the lookahead, when there is one, is where the
// walk for the longest match starts, and every longer source is on its
// chain; when there is none, no match is longer than LONG - 1. A walk then
// passes over the many members of a crowded bucket that match fewer bytes.
// When it is kept is long_keys_rule's to say (search_mode.h).
#pragma once

#include <cstdint>

#include "encode/position_index.h"

namespace kerv {

class long_keys {
  public:
    // Against 6 bytes, kppkn.gtb 1.025 and 1.047 as fast (`encoder_ab.sh`,
    // 31 calls, both orders): its slots with no 6-byte match walked the
    // 3-byte buckets for one of 5 bytes, past about 30 members where the
    // longest was 4; 4 bytes made the walk over these keys the long one
    // (0.89), 8 bytes 0.79.
    static constexpr std::uint32_t LONG = 5;
    // Fewer buckets than the 3-byte index: a crowded table has few distinct
    // keys, and the two indexes share the first-level cache.
    using key_index = position_index<LONG, 13>;

    // The index is cleared only once it is filled: on data that never
    // needs it, its pages are never touched.
    long_keys() = default;

    // Filled with the positions from `from` to `to`, which the 3-byte
    // index holds.
    void fill(const std::uint8_t* data, std::uint32_t from, std::uint32_t to) {
        index_.clear();
        for (std::uint32_t pos = from; pos < to; ++pos) {
            index_.insert(data, pos);
        }
        index_.held_to(to);
    }

    // The 3-byte index moved on as position_index::move_on does, and this
    // one in step with it while `kept`, in the same loop: in loops of their
    // own a table that keeps this one on ran 2 to 3% slower.
    template <class Index>
    void move_on_with(bool kept, Index& index, const std::uint8_t* data, std::uint32_t dropped,
                      std::uint32_t drop_to, std::uint32_t inserted, std::uint32_t insert_to) {
        if (!kept) {
            index.move_on(data, dropped, drop_to, inserted, insert_to);
            return;
        }
        for (; dropped < drop_to && inserted < insert_to; ++dropped, ++inserted) {
            index.drop(dropped);
            index_.drop(dropped);
            index.insert(data, inserted);
            index_.insert(data, inserted);
        }
        for (; dropped < drop_to; ++dropped) {
            index.drop(dropped);
            index_.drop(dropped);
        }
        for (; inserted < insert_to; ++inserted) {
            index.insert(data, inserted);
            index_.insert(data, inserted);
        }
        index.held_to(inserted);
        index_.held_to(inserted);
    }

    const key_index& sources() const { return index_; }

  private:
    key_index index_;
};

}  // namespace kerv
