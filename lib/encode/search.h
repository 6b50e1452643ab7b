// The encoder's internal entry points. Both encoders read a position space:
// PREFIX_LEN zero bytes followed by the data, so that data byte k sits at
// index PREFIX_LEN + k, exactly as a decoder's history holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encode/group_reader.h"
#include "encode/repeats.h"
#include "encode/slot_run.h"
#include "format/format.h"

namespace kerv {

// The encoder: for every slot, the longest match in the window, and of
// those the oldest source; the groups this appends for space[start..] are
// those of the exhaustive walk (tests/oracle/exhaustive.h), found in linear
// time. Returns the position where it stopped, which is space.size().
std::uint32_t compress(std::span<const std::uint8_t> space, std::uint32_t start,
                       std::vector<std::uint8_t>& groups);

// Bytes the encoder may read past the end of the position space: its
// word-at-a-time comparisons run over the end instead of testing for it.
inline constexpr std::uint32_t COMPRESS_SLACK = 32;

// compress over a position space of `end` bytes at `data`, followed by at
// least COMPRESS_SLACK readable bytes (of any value: they never count towards
// a match), on the calling thread alone: the sequential entry point.
// encode/threaded.h has the threaded one, with the same groups.
std::uint32_t compress_sequential(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                                  std::vector<std::uint8_t>& groups);

// compress_sequential with the data's repeats (find_repeats) already found.
std::uint32_t compress_sequential(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                                  std::vector<std::uint8_t>& groups,
                                  const std::vector<repeat>& repeats);

// The encoder's tables and where its parse stands, for one parse at a time:
// a helper keeps them from one piece to the next rather than take fresh
// memory for each, and the calling thread carries its parse on with them.
class parse_scratch {
  public:
    struct tables;

    parse_scratch();
    ~parse_scratch();
    parse_scratch(const parse_scratch&) = delete;
    parse_scratch& operator=(const parse_scratch&) = delete;

    // The tables, emptied for a parse from `from`.
    tables& start(const std::uint8_t* data, std::uint32_t end, std::uint32_t from);
    // The tables as the last parse left them.
    tables& resume() { return *tables_; }
    // Whether the last parse stands on the chains that text is searched
    // with: from the data's start, it took them at once, so its speed so
    // far is its speed.
    bool on_text_chains() const;

  private:
    std::unique_ptr<tables> tables_;
};

// The slots from `from` while the current position is below `until`,
// appended to `run`; returns where it stopped: at or after `until`, or
// earlier once `give_up` (when given) is set.
std::uint32_t parse_slots(parse_scratch& scratch, const std::uint8_t* data, std::uint32_t end,
                          std::uint32_t from, std::uint32_t until, slot_run& run,
                          const std::atomic<bool>* give_up = nullptr);

// parse_slots carried on from where the last one with `scratch` stopped.
std::uint32_t resume_slots(parse_scratch& scratch, std::uint32_t until, slot_run& run,
                           const std::atomic<bool>* give_up = nullptr);

// Carries the last parse with `scratch` on, over the same data, until
// `until` (or, when `give_up` is given, until it is set), writing its slots
// as groups.
std::uint32_t resume_slots(parse_scratch& scratch, std::uint32_t until, group_writer& writer,
                           const std::atomic<bool>* give_up = nullptr);

struct join_result {
    std::uint32_t stop;   // Where the parse stopped.
    bool joined;          // Whether it stopped where one of `other`'s slots starts...
    slot_run::cursor at;  // ...and that slot.
};

// resume_slots that also stops at the first current position where one of
// `other`'s slots starts; `from_here` is a slot of `other` at or after the
// position the parse stands at.
join_result resume_slots_until_join(parse_scratch& scratch, std::uint32_t until,
                                    const slot_run& other, slot_run::cursor from_here,
                                    group_writer& writer);

// resume_slots into groups that also stops at the first current position
// where a slot of `earlier` starts `distance` before it; `at` is a slot of
// `earlier` at or before that position less `distance`, and is left at the
// first one at or after it.
std::uint32_t resume_slots_until_repeat(parse_scratch& scratch, std::uint32_t until,
                                        const group_reader& earlier, group_reader::cursor& at,
                                        std::uint32_t distance, group_writer& writer);

}  // namespace kerv
