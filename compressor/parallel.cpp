// The encoder on several threads. A slot's choice depends on its position
// alone, never on the slots before it, so pieces of the data can be parsed at
// once, each as if a slot started at its first byte, and stitched into the
// real parse: where the real parse reaches a position where a piece's own
// parse has a slot, the two agree from there on.
//
// The calling thread parses from the start, straight into the groups, piece
// after piece; helpers, when there are any, take pieces from the end. When
// the two meet, the calling thread carries its own parse on until it meets
// the first helper's piece, and goes on from run to run: each piece's parse
// runs a tail into the next piece, where the real parse mostly meets the
// next piece's slots; where it does not (inside a long run of repeats), a
// parse of its own carries it on.
//
// The calling thread never waits for a helper's parse: where a helper has
// not finished its piece when the calling thread gets there (a thread that
// got no core for a while, a fresh one still filling its tables), the
// calling thread parses on itself, joins the helper's run if that is ready
// before the piece is done, and otherwise tells the helper to stop. Helpers
// therefore parse copies of their stretch of the data, and the call waits
// only while one is being made.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "compressor/group_writer.h"
#include "compressor/helper_pool.h"
#include "compressor/search.h"
#include "compressor/slot_run.h"
#include "format/format.h"

namespace kerv {
namespace {

// A helper for every this many bytes, and pieces of the same size.
constexpr std::uint32_t BYTES_PER_THREAD = 16 * 1024;
constexpr std::uint32_t PIECE_LEN = 16 * 1024;
// On the machine this was tuned on (15 cores), twelve threads made the
// slowest input (a table over a small alphabet, 184 KB in 12 pieces) a
// third faster than eight in a program packing many inputs, and a single
// run no slower: each helper then has one piece.
constexpr unsigned MAX_THREADS = 12;
// In a process's first call, helpers are only started once the data parsed
// so far shows that the rest would take the calling thread this long alone
// (first judged after FIRST_JUDGED bytes): below it their start cost more
// than they saved. Since the calling thread never waits for them, a late
// helper costs little more than its start.
constexpr std::chrono::microseconds ALONE_FOR{500};
constexpr std::uint32_t FIRST_JUDGED = 4096;
constexpr std::size_t CACHE_LINE = 64;
// How far each piece's parse runs into the next piece.
constexpr std::uint32_t TAIL = 512;

// Each piece on lines of its own, and its flags on one apart from the run,
// which its helper writes at every slot: sharing a line with another
// piece's helper, or with the calling thread watching the flags, made the
// helpers two to three times slower.
struct alignas(CACHE_LINE) piece {
    std::uint32_t from = 0;
    std::uint32_t until = 0;
    std::optional<slot_run> run;  // A helper's parse of the piece...
    slot_run::cursor own_end;     // ...its first slot at or after `until`, where the tail begins...
    alignas(CACHE_LINE) std::atomic<bool> finished{false};  // ...complete once this is set.
    std::atomic<bool> passed{false};                        // The calling thread has gone past it.
};

// What the threads share: a helper may still be at work, or only starting,
// when the call returns, so it keeps this alive and reads the call's data
// only while `copying` counts it, which the call waits out before it returns.
struct crew {
    crew(const std::uint8_t* d, std::uint32_t e, std::uint32_t count)
        : data(d), end(e), top(count), pieces(new piece[count]) {}
    const std::uint8_t* data;
    std::uint32_t end;
    std::mutex claims;
    std::condition_variable copied;
    std::uint32_t low = 0;      // Pieces below this are the calling thread's...
    std::uint32_t top;          // ...and from this on the helpers'.
    std::uint32_t copying = 0;  // Helpers copying data out of the call's.
    std::unique_ptr<piece[]> pieces;
};

// Positions from `from` back to a multiple of RING_SPAN below the window of
// `from`: the parse of a piece runs on a copy of that stretch, positions
// counted from its start, which leaves every ring slot and every stored
// source bit as they are.
constexpr std::uint32_t RING_SPAN = 2 * WINDOW_SIZE;
constexpr std::uint32_t BACK_ROOM = MAX_BACK + 64;  // the window and an index batch

std::uint32_t copy_base(std::uint32_t from) {
    return from >= BACK_ROOM ? (from - BACK_ROOM) & ~(RING_SPAN - 1) : 0;
}

// A helper's parse of piece k and its tail, on its own copy of the data, so
// that it never needs the call's data once the copy is made. Whatever fails
// leaves the piece unfinished, for the calling thread to parse.
void parse_piece(crew& c, std::uint32_t k, parse_scratch& scratch,
                 std::vector<std::uint8_t>& copy) {
    piece& p = c.pieces[k];
    const std::uint32_t until = std::min(c.end, p.until + TAIL);
    const std::uint32_t base = copy_base(p.from);
    // The lookahead of the last slot, or the real end within its reach.
    const std::uint32_t reach = std::min(c.end, until + MAX_MATCH);
    bool copied = false;
    try {
        copy.resize(reach - base + COMPRESS_SLACK);
        std::copy(c.data + base, c.data + reach, copy.begin());
        copied = true;
    } catch (...) {
    }
    {
        const std::lock_guard lock(c.claims);
        --c.copying;
    }
    c.copied.notify_all();
    if (!copied) {
        return;
    }
    try {
        p.run.emplace(until - p.from + MAX_MATCH);
        const std::uint32_t own = parse_slots(scratch, copy.data(), reach - base, p.from - base,
                                              p.until - base, *p.run, &p.passed);
        p.own_end = {p.run->slots(), p.run->item_bytes(), own + base};
        resume_slots(scratch, until - base, *p.run, &p.passed);
        p.finished.store(!p.passed.load(std::memory_order_relaxed), std::memory_order_release);
    } catch (...) {
        // Left unfinished.
    }
}

// A helper: has its tables before it takes a piece, then takes pieces from
// the end until it meets the calling thread.
void help(crew& c, helper_workspace& workspace) {
    try {
        for (;;) {
            {
                const std::lock_guard lock(c.claims);
                if (c.top <= c.low) {
                    return;
                }
            }
            if (!workspace.scratch) {
                workspace.scratch.emplace();
            }
            std::uint32_t k = 0;
            {
                const std::lock_guard lock(c.claims);
                if (c.top <= c.low) {
                    return;
                }
                k = --c.top;
                ++c.copying;
            }
            parse_piece(c, k, *workspace.scratch, workspace.copy);
        }
    } catch (...) {
        // No memory for its tables: the others do its share.
    }
}

}  // namespace

std::uint32_t compress_chunked(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                               std::vector<std::uint8_t>& groups, std::uint32_t piece_len,
                               unsigned threads, std::chrono::microseconds alone_for,
                               const std::function<bool(std::uint32_t)>& premade) {
    if (start >= end) {
        return compress_sequential(data, end, start, groups);
    }
    piece_len = std::max<std::uint32_t>(piece_len, 1);
    const std::uint32_t count = (end - start + piece_len - 1) / piece_len;
    const auto shared = std::make_shared<crew>(data, end, count);
    piece* const pieces = shared->pieces.get();
    for (std::uint32_t k = 0; k < count; ++k) {
        pieces[k].from = start + k * piece_len;
        pieces[k].until = k + 1 < count ? start + (k + 1) * piece_len : end;
    }

    parse_scratch scratch;
    scratch.start(data, end, start);
    group_writer writer(groups, end - start);
    const unsigned helpers = std::min<std::uint32_t>(std::max(threads, 1u), count) - 1;
    bool helped = helpers == 0;
    helper_pool& pool = helper_pool::shared();
    // From its second call on, the process packs more than one input: its
    // threads are kept, and pay for their start however short each input.
    static std::atomic<unsigned> calls{0};
    const bool repeated = helpers > 0 && calls.fetch_add(1, std::memory_order_relaxed) > 0;
    const auto job = std::make_shared<const helper_job>(
        [shared](helper_workspace& workspace) { help(*shared, workspace); });
    std::uint32_t current = start;
    if (premade) {
        {
            parse_scratch own;
            std::vector<std::uint8_t> copy;
            for (std::uint32_t k = 0; k < count; ++k) {
                if (premade(k)) {
                    ++shared->copying;
                    parse_piece(*shared, k, own, copy);
                }
            }
        }
        shared->top = 0;  // Every piece is stitched or parsed below.
    } else {
        if (!helped && (alone_for.count() == 0 || repeated)) {
            helped = true;  // At once: threads are at hand, or soon will be for good.
            pool.offer(job, helpers, repeated);
        }
        // The calling thread's pieces, straight into the groups. Whether
        // helpers are worth starting is first judged after a short stretch,
        // so that on slow data they start early.
        const auto began = std::chrono::steady_clock::now();
        const auto judge = [&] {
            if (helped || current >= end) {
                return;
            }
            const auto spent = std::chrono::steady_clock::now() - began;
            if (spent * (end - current) / (current - start) > alone_for) {
                helped = true;
                pool.offer(job, helpers, repeated);
                // A new thread may wait for this core: let it go first.
                std::this_thread::yield();
            }
        };
        for (;;) {
            std::uint32_t k = 0;
            {
                const std::lock_guard lock(shared->claims);
                if (shared->low >= shared->top) {
                    break;
                }
                k = shared->low++;
            }
            if (k == 0 && !helped) {
                current =
                    resume_slots(scratch, std::min(pieces[0].until, start + FIRST_JUDGED), writer);
                judge();
            }
            current = resume_slots(scratch, pieces[k].until, writer);
            judge();
        }
    }
    std::uint32_t first_helped = 0;
    {
        std::unique_lock lock(shared->claims);
        first_helped = shared->low;
        shared->top = shared->low;  // No helper takes a piece from now on...
        // ...and none reads `data` once its copy is made.
        shared->copied.wait(lock, [&] { return shared->copying == 0; });
    }
    pool.withdraw(job);

    // The real parse stands at `current`, either in this thread's own parse
    // (`open` empty, its index ready to go on) or in step with the run
    // `open`, at its slot `first`.
    const slot_run* open = nullptr;
    const piece* open_piece = nullptr;
    slot_run::cursor first{};
    // No later piece's run has a slot before the open piece's end, so the
    // walk along the open run to meet one may start there, not slot by slot
    // through the whole piece.
    const auto at_own_end_or_later = [&](slot_run::cursor c) {
        return c.slot < open_piece->own_end.slot ? open_piece->own_end : c;
    };
    for (std::uint32_t k = first_helped; k < count;) {
        piece& p = pieces[k];
        if (!p.finished.load(std::memory_order_acquire)) {
            // No helper has this piece ready: it is parsed here, until the
            // helper's parse is ready after all and can be joined.
            if (open != nullptr) {
                slot_run::cursor last = at_own_end_or_later(first);
                open->seek(last, p.from);
                writer.append(*open, first, last);
                current = last.position;
                open = nullptr;
                scratch.start(data, end, current);
            }
            current = resume_slots(scratch, p.until, writer, &p.finished);
            if (!p.finished.load(std::memory_order_acquire)) {
                p.passed.store(true, std::memory_order_relaxed);  // Its helper may stop.
                ++k;
                continue;
            }
        }
        const slot_run& run = *p.run;
        slot_run::cursor at{0, 0, p.from};
        if (open == nullptr) {
            run.seek(at, current);
            if (!run.starts_at(at, current)) {
                const join_result j = resume_slots_until_join(
                    scratch, std::min(end, p.until + TAIL), run, at, writer);
                current = j.stop;
                if (!j.joined) {
                    ++k;  // Past this piece's run without meeting it.
                    continue;
                }
                at = j.at;
            }
            open = &run;
            open_piece = &p;
            first = at;
            ++k;
            continue;
        }
        // Follow the open run past the piece's start until it stands where
        // the piece's run has a slot.
        slot_run::cursor d = at_own_end_or_later(first);
        while (true) {
            run.seek(at, d.position);
            if (run.starts_at(at, d.position) || d.slot == open->slots()) {
                break;
            }
            open->step(d);
        }
        writer.append(*open, first, d);
        current = d.position;
        if (run.starts_at(at, d.position)) {
            open = &run;
            open_piece = &p;
            first = at;
            ++k;
        } else {
            // The open run ended first: this thread's own parse goes on from there.
            open = nullptr;
            scratch.start(data, end, current);
        }
    }
    if (open != nullptr) {
        slot_run::cursor last = at_own_end_or_later(first);
        open->seek(last, end);  // Its last slot ends at `end`.
        writer.append(*open, first, last);
        current = last.position;
    }
    writer.finish();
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
    return compress_chunked(data, end, start, groups, PIECE_LEN, threads, ALONE_FOR);
}

}  // namespace kerv
