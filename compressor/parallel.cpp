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
        if (k > 0 && previous == &pieces[k - 1] && !previous->failure) {
            p.first = previous->stop;
            p.run.emplace((p.until > p.first ? p.until - p.first : 0) + MAX_MATCH);
            p.stop = resume_slots(scratch, p.until, *p.run);
        } else {
            p.first = p.from;
            p.run.emplace(p.until - p.from + MAX_MATCH);
            p.stop = parse_slots(scratch, data, end, p.from, p.until, *p.run);
        }
    } catch (...) {
        p.failure = std::current_exception();
    }
}

// Some of a run's slots, in the order they go out.
struct segment {
    const slot_run* run;
    slot_run::cursor first;
    std::uint32_t end_slot;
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
        while (slot < s.end_slot) {
            if (in_group_ == GROUP_SLOTS) {
                flag_ = cursor_++;
                *flag_ = 0;
                in_group_ = 0;
            }
            const std::uint32_t count = std::min(GROUP_SLOTS - in_group_, s.end_slot - slot);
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
    parse_scratch scratch;
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads);
        for (unsigned t = 1; t < std::min<std::uint32_t>(threads, count); ++t) {
            workers.emplace_back(worker);
        }
    } catch (...) {
        // No more threads to be had: the ones running and this one share the work.
    }
    work(scratch);
    for (auto& w : workers) {
        w.join();
    }
    for (const piece& p : pieces) {
        if (p.failure) {
            std::rethrow_exception(p.failure);
        }
    }

    // Which slots of which run go out, in order.
    std::vector<segment> segments;
    std::vector<std::unique_ptr<slot_run>> bridges;
    std::uint32_t current = start;  // Where the real parse has reached.
    for (const piece& p : pieces) {
        const slot_run& run = *p.run;
        // The piece's first slot at or after the real parse's position.
        slot_run::cursor at{0, 0, p.first};
        while (at.slot < run.slots() && at.position < current) {
            run.step(at);
        }
        if (at.position != current) {
            auto& bridge = bridges.emplace_back(std::make_unique<slot_run>(
                (p.until > current ? p.until - current : 0) + MAX_MATCH));
            const join_result j =
                parse_slots_until_join(scratch, data, end, current, p.until, run, at, *bridge);
            segments.push_back({bridge.get(), {}, bridge->slots()});
            current = j.stop;
            if (!j.joined) {
                continue;  // The piece ended before the two met.
            }
            at = j.at;
        }
        segments.push_back({&run, at, run.slots()});
        current = p.stop;
    }

    std::size_t slots = 0;
    std::size_t item_bytes = 0;
    for (const segment& s : segments) {
        slots += s.end_slot - s.first.slot;
        item_bytes += s.run->item_bytes() - s.first.item;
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
