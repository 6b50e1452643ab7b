// The encoder on the calling thread alone. Where the data repeats a stretch
// further back than the window (repeats.h), the parse meets its own earlier
// slots there and copies them, moved by the repeat's distance, instead of
// searching; behind a copied stretch it fills its tables again from the
// window, as a parse from any position does.
#include <algorithm>
#include <optional>
#include <vector>

#include "encode/group_reader.h"
#include "encode/group_writer.h"
#include "encode/repeats.h"
#include "encode/search.h"
#include "format/format.h"

namespace kerv {
namespace {

// Carries the parse on in `writer` through every repeat, copying the slots
// of each from where its parse meets the earlier ones; returns where it
// stopped, behind the last repeat.
class repeat_parse {
  public:
    repeat_parse(parse_scratch& scratch, const std::uint8_t* data, std::uint32_t end,
                 std::uint32_t start, const std::vector<repeat>& repeats,
                 const std::vector<std::uint8_t>& groups, group_writer& writer)
        : scratch_(scratch),
          data_(data),
          end_(end),
          current_(start),
          repeats_(repeats),
          earlier_(groups),
          writer_(writer),
          starts_(repeats.size()) {
        // Where each repeat's earlier slots begin to be read: the writer's
        // place there is taken as the parse goes by.
        for (std::size_t k = 0; k < repeats.size(); ++k) {
            marks_.push_back({repeats[k].from - repeats[k].distance, k});
        }
        std::sort(marks_.begin(), marks_.end(),
                  [](const mark& a, const mark& b) { return a.at < b.at; });
    }

    std::uint32_t run() {
        for (std::size_t k = 0; k < repeats_.size(); ++k) {
            const repeat& r = repeats_[k];
            parse_until(r.from);
            // The mark lies before `from`, so its place has been taken.
            if (current_ < r.until && starts_[k] && meet(r, *starts_[k])) {
                copy(r, *starts_[k]);
            }
        }
        return current_;
    }

  private:
    struct mark {
        std::uint32_t at;
        std::size_t repeat;
    };

    std::uint32_t next_mark() const {
        return next_mark_ < marks_.size() ? marks_[next_mark_].at : end_;
    }
    // The writer's place for every mark at or before the current slot.
    void take_marks() {
        for (; next_mark_ < marks_.size() && marks_[next_mark_].at <= current_; ++next_mark_) {
            starts_[marks_[next_mark_].repeat] = {writer_.next_place(), current_};
        }
    }

    void parse_until(std::uint32_t until) {
        take_marks();
        while (current_ < until) {
            current_ = resume_slots(scratch_, std::min(until, next_mark()), writer_);
            take_marks();
        }
    }

    // Parses on until a slot of the parse starts where one of the earlier
    // slots, moved by the distance, does; whether that happened inside `r`
    // and within MEET_WITHIN bytes. On text the two meet within a few slots;
    // inside a pattern whose period is not a multiple of the slots' length
    // they may never.
    static constexpr std::uint32_t MEET_WITHIN = 2 * WINDOW_SIZE;
    bool meet(const repeat& r, group_reader::cursor& at) {
        const std::uint32_t until = std::min(r.until, current_ + MEET_WITHIN);
        earlier_.seek(at, current_ - r.distance);
        while (at.position + r.distance != current_ && current_ < until) {
            current_ = resume_slots_until_repeat(scratch_, std::min(until, next_mark()), earlier_,
                                                 at, r.distance, writer_);
            take_marks();
        }
        return at.position + r.distance == current_ && current_ < r.until;
    }

    // The earlier slots from `at`, which starts at the current position less
    // the distance, while they start inside `r`.
    void copy(const repeat& r, group_reader::cursor& at) {
        while (at.position + r.distance < r.until) {
            take_marks();
            const std::uint32_t until = std::min(r.until, next_mark());
            earlier_.copy_moved(at, until - r.distance, r.distance, writer_);
            current_ = at.position + r.distance;
        }
        scratch_.start(data_, end_, current_);
    }

    parse_scratch& scratch_;
    const std::uint8_t* data_;
    std::uint32_t end_;
    std::uint32_t current_;
    const std::vector<repeat>& repeats_;
    group_reader earlier_;
    group_writer& writer_;
    std::vector<std::optional<group_reader::cursor>> starts_;
    std::vector<mark> marks_;
    std::size_t next_mark_ = 0;
};

}  // namespace

std::uint32_t compress_sequential(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                                  std::vector<std::uint8_t>& groups) {
    if (start >= end) {
        return start;  // No slot at all, and no tables to fill for it.
    }
    return compress_sequential(data, end, start, groups, find_repeats(data, end, start));
}

std::uint32_t compress_sequential(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                                  std::vector<std::uint8_t>& groups,
                                  const std::vector<repeat>& repeats) {
    if (start >= end) {
        return start;
    }
    if (!repeats.empty()) {
        // The copies read the groups written so far, which must not move.
        groups.reserve(groups.size() + max_group_bytes(end - start) + slot_run::COPY_SLACK);
    }
    group_writer writer(groups, end - start);
    parse_scratch scratch;
    scratch.start(data, end, start);
    if (!repeats.empty()) {
        repeat_parse(scratch, data, end, start, repeats, groups, writer).run();
    }
    const std::uint32_t stop = resume_slots(scratch, end, writer);
    writer.finish();
    return stop;
}

}  // namespace kerv
