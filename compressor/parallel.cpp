// The encoder on several threads. A slot's choice depends on its position
// alone, never on the slots before it, so pieces of the data can be parsed at
// once, each as if a slot started at its first byte. Stitching them in order
// keeps the real parse: where the real parse enters a piece at a position
// where the piece's own parse has a slot, the two agree from there on; where
// it does not, the real parse is carried on from its own position until it
// meets one of the piece's slots (on most data within a few slots; inside a
// long run, perhaps not before the piece ends).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "compressor/search.h"
#include "compressor/slot_run.h"
#include "format/format.h"

namespace kerv {
namespace {

// A thread for every this many bytes, and pieces of the same size. Starting
// a thread and waking a core for it took 0.1 to 1.3 ms on the machine this
// was tuned on, as long as encoding 10 to 100 KB; the pieces are handed out in
// order, so a thread that starts late only takes fewer of them, and a thread
// that takes the piece after its last one carries its parse on. A piece that
// starts afresh costs filling an index with the 4,095 positions behind it.
constexpr std::uint32_t BYTES_PER_THREAD = 16 * 1024;
constexpr std::uint32_t PIECE_LEN = 16 * 1024;
constexpr unsigned MAX_THREADS = 12;
// Each piece's parse runs this far into the next piece, so that where the
// real parse enters the next piece out of step with that piece's own parse,
// it mostly meets it again within this tail, which costs nothing to stitch;
// only inside a longer run of repeats does a seam need a parse of its own.
constexpr std::uint32_t TAIL = 512;

struct piece {
    std::uint32_t from = 0;
    std::uint32_t until = 0;
    std::uint32_t first = 0;  // Where the run's first slot starts: `from`, or
                              // beyond it where a thread carried its parse on.
    std::optional<slot_run> run;
    std::uint32_t stop = 0;
    std::exception_ptr failure;
};

// Parses pieces[k]; `previous` is the piece this thread parsed last, if any.
// Straight after the piece before, the parse goes on where that one stopped:
// the real parse, with nothing to fill in or stitch.
void parse_piece(parse_scratch& scratch, const std::uint8_t* data, std::uint32_t end,
                 std::vector<piece>& pieces, std::uint32_t k, const piece* previous) {
    piece& p = pieces[k];
    try {
        const std::uint32_t until = std::min(end, p.until + TAIL);
        if (k > 0 && previous == &pieces[k - 1] && !previous->failure) {
            p.first = previous->stop;
            p.run.emplace((until > p.first ? until - p.first : 0) + MAX_MATCH);
            p.stop = resume_slots(scratch, until, *p.run);
        } else {
            p.first = p.from;
            p.run.emplace(until - p.from + MAX_MATCH);
            p.stop = parse_slots(scratch, data, end, p.from, until, *p.run);
        }
    } catch (...) {
        p.failure = std::current_exception();
    }
}

// Some of a run's slots, in the order they go out: from `first` up to,
// not including, `last`.
struct segment {
    const slot_run* run;
    slot_run::cursor first;
    slot_run::cursor last;
};

// Lays segments out as groups: a flag byte before every eight slots, with
// each slot's bit set for a literal, and the items behind it.
class group_assembler {
  public:
    // `out` has room for the groups and slot_run::COPY_SLACK bytes more.
    explicit group_assembler(std::uint8_t* out) : cursor_(out) {}

    void append(const segment& s) {
        std::uint32_t slot = s.first.slot;
        const std::uint8_t* items = s.run->items() + s.first.item;
        while (slot < s.last.slot) {
            if (in_group_ == GROUP_SLOTS) {
                flag_ = cursor_++;
                *flag_ = 0;
                in_group_ = 0;
            }
            const std::uint32_t count = std::min(GROUP_SLOTS - in_group_, s.last.slot - slot);
            const std::uint32_t literals = s.run->literal_bits(slot, count);
            // A literal takes one item byte, a reference two.
            const auto bytes = 2 * count - static_cast<std::uint32_t>(std::popcount(literals));
            std::memcpy(cursor_, items, slot_run::COPY_SLACK);  // at most 16 of them count
            *flag_ = static_cast<std::uint8_t>(*flag_ | literals << in_group_);
            cursor_ += bytes;
            items += bytes;
            slot += count;
            in_group_ += count;
        }
    }

  private:
    std::uint8_t* cursor_;
    std::uint8_t* flag_ = nullptr;
    std::uint32_t in_group_ = GROUP_SLOTS;  // So that the first slot opens a group.
};

}  // namespace

std::uint32_t compress_chunked(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                               std::vector<std::uint8_t>& groups, std::uint32_t piece_len,
                               unsigned threads, bool carry_on) {
    if (start >= end) {
        return compress_sequential(data, end, start, groups);
    }
    piece_len = std::max<std::uint32_t>(piece_len, 1);
    const std::uint32_t count = (end - start + piece_len - 1) / piece_len;
    std::vector<piece> pieces(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        pieces[k].from = start + k * piece_len;
        pieces[k].until = k + 1 < count ? start + (k + 1) * piece_len : end;
    }

    // Pieces are handed out in order; the calling thread works too.
    std::atomic<std::uint32_t> next{0};
    const auto work = [&](parse_scratch& scratch) {
        const piece* previous = nullptr;
        for (std::uint32_t k = next++; k < count; k = next++) {
            parse_piece(scratch, data, end, pieces, k, previous);
            previous = carry_on ? &pieces[k] : nullptr;
        }
    };
    const auto worker = [&] {
        try {
            parse_scratch scratch;
            work(scratch);
        } catch (...) {
            // Out of memory for its tables: the others take its share.
        }
    };
    // One helper starts the others, so that this thread starts on the first
    // piece at once rather than after every thread is made.
    const unsigned helpers = std::min<std::uint32_t>(threads, count) - 1;
    const auto launcher = [&] {
        std::vector<std::thread> started;
        try {
            started.reserve(helpers);
            for (unsigned t = 1; t < helpers; ++t) {
                started.emplace_back(worker);
            }
        } catch (...) {
            // No more threads to be had: the ones running share the work.
        }
        worker();
        for (auto& t : started) {
            t.join();
        }
    };
    parse_scratch scratch;
    std::optional<std::thread> helper;
    if (helpers > 0) {
        try {
            helper.emplace(launcher);
        } catch (...) {
            // No thread at all: this one does everything.
        }
    }
    work(scratch);
    if (helper) {
        helper->join();
    }
    for (const piece& p : pieces) {
        if (p.failure) {
            std::rethrow_exception(p.failure);
        }
    }

    // The real parse, as segments of the pieces' runs. It is in step with
    // one run at a time (`open`, from `first`); at each piece it follows the
    // open run on, past the piece's start, until it stands where the piece's
    // own parse has a slot, and from there follows the piece's run. Where
    // the open run ends first, a parse of its own carries it on.
    std::vector<segment> segments;
    std::vector<std::unique_ptr<slot_run>> bridges;
    const slot_run* open = &*pieces[0].run;
    slot_run::cursor first{0, 0, pieces[0].first};
    for (std::uint32_t k = 1; k < count; ++k) {
        const piece& q = pieces[k];
        const slot_run& run = *q.run;
        slot_run::cursor d = first;
        while (d.slot < open->slots() && d.position < q.first) {
            open->step(d);
        }
        slot_run::cursor at{0, 0, q.first};
        while (true) {
            while (at.slot < run.slots() && at.position < d.position) {
                run.step(at);
            }
            if ((at.slot < run.slots() && at.position == d.position) || d.slot == open->slots()) {
                break;
            }
            open->step(d);
        }
        segments.push_back({open, first, d});
        if (at.slot < run.slots() && at.position == d.position) {
            open = &run;
            first = at;
            continue;
        }
        // d stands at the open run's end, where the real parse has reached.
        auto& bridge = bridges.emplace_back(std::make_unique<slot_run>(
            (q.until + TAIL > d.position ? q.until + TAIL - d.position : 0) + MAX_MATCH));
        const join_result j = parse_slots_until_join(
            scratch, data, end, d.position, std::min(end, q.until + TAIL), run, at, *bridge);
        if (j.joined) {
            segments.push_back({bridge.get(), {}, {bridge->slots(), bridge->item_bytes(), 0}});
            open = &run;
            first = j.at;
        } else {
            open = bridge.get();
            first = {0, 0, d.position};
        }
    }
    slot_run::cursor last = first;
    while (last.slot < open->slots()) {
        open->step(last);
    }
    segments.push_back({open, first, last});
    const std::uint32_t current = last.position;

    std::size_t slots = 0;
    std::size_t item_bytes = 0;
    for (const segment& s : segments) {
        slots += s.last.slot - s.first.slot;
        item_bytes += s.last.item - s.first.item;
    }
    const std::size_t size = item_bytes + (slots + GROUP_SLOTS - 1) / GROUP_SLOTS;
    const std::size_t at = groups.size();
    groups.resize(at + size + slot_run::COPY_SLACK);
    group_assembler assembler(groups.data() + at);
    for (const segment& s : segments) {
        assembler.append(s);
    }
    groups.resize(at + size);
    return current;
}

std::uint32_t compress_padded(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                              std::vector<std::uint8_t>& groups) {
    const std::uint32_t len = start < end ? end - start : 0;
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    const unsigned threads = std::min({cores, MAX_THREADS, len / BYTES_PER_THREAD});
    if (threads <= 1) {
        return compress_sequential(data, end, start, groups);
    }
    return compress_chunked(data, end, start, groups, PIECE_LEN, threads);
}

}  // namespace kerv
