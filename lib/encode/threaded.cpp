// The encoder on several threads. A slot's choice depends on its position
// alone, never on the slots before it, so pieces of the data can be parsed at
// once, each as if a slot started at its first byte, and stitched into the
// real parse: where the real parse reaches a position where a piece's own
// parse has a slot, the two agree from there on.
//
// The calling thread (the lead) parses from the start, straight into the
// groups, piece after piece; helpers, when there are any, take pieces from
// the end. When the two meet, the lead stitches: it carries its own parse
// on until it meets the first helper's piece, and goes on from run to run:
// each piece's parse runs a tail into the next piece, where the real parse
// mostly meets the next piece's slots; where it does not (inside a long run
// of repeats), a parse of its own carries it on.
//
// The lead never waits for a helper's parse: where a helper has not finished
// its piece when the lead gets there (a thread that got no core for a while,
// a fresh one still filling its tables), the lead parses on itself, joins
// the helper's run if that is ready before the piece is done, and otherwise
// tells the helper to stop. Helpers therefore parse copies of their stretch
// of the data, and the lead waits for a pool's helpers only while one is
// being made: a helper that got no core does not hold the call up. Threads
// started for the call are joined at its end.
#include "encode/threaded.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "encode/crew.h"
#include "encode/group_writer.h"
#include "encode/helper_threads.h"
#include "encode/long_keys.h"
#include "encode/periodic.h"
#include "encode/position_index.h"
#include "encode/repeats.h"
#include "encode/search.h"
#include "encode/slot_run.h"
#include "encode/sparse_chains.h"
#include "format/format.h"
#include "sys/cpus.h"

namespace kerv {
namespace {

// The lead first judges whether helpers of its own would pay after this
// many bytes, so that on slow data they start early.
constexpr std::uint32_t FIRST_JUDGED = 4096;
// How many times too slow the first of them must be to start helpers at
// once (kppkn.gtb, whose first 4 KiB say 2.4 ms, where half a millisecond
// is asked for).
constexpr unsigned SETTLING_TIMES = 3;
// How far each piece's parse runs into the next piece.
constexpr std::uint32_t TAIL = 512;

// Positions from `from` back to a multiple of RING_SPAN below the window of
// `from`: the parse of a piece runs on a copy of that stretch, positions
// counted from its start, which leaves every ring slot and every stored
// source bit as they are.
constexpr std::uint32_t RING_SPAN = 2 * WINDOW_SIZE;
constexpr std::uint32_t BACK_ROOM = MAX_BACK + 64;  // the window and an index batch
// Every ring of the search is indexed by position modulo its size, so the
// copy's start must be a multiple of each; and the parse of a piece fills
// its index from up to a batch below the window of its first slot.
static_assert(RING_SPAN % position_index<MIN_MATCH, 1>::RING_SIZE == 0);
static_assert(RING_SPAN % long_keys::key_index::RING_SIZE == 0);
static_assert(RING_SPAN % sparse_chains::RING_SIZE == 0);
static_assert(BACK_ROOM >= MAX_BACK + BATCH, "the copy holds the window and an index batch");

std::uint32_t copy_base(std::uint32_t from) {
    return from >= BACK_ROOM ? (from - BACK_ROOM) & ~(RING_SPAN - 1) : 0;
}

}  // namespace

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
    c.copy_made();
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

namespace {

// A helper: has its tables before it takes a piece, then takes pieces from
// the top until it meets the lead.
void help(crew& c, helper_workspace& workspace) {
    if (c.claimed_all()) {
        return;  // Woken too late: no tables made for nothing.
    }
    try {
        if (!workspace.scratch) {
            workspace.scratch.emplace();
        }
    } catch (...) {
        return;  // No memory for its tables: the others do its share.
    }
    while (const std::optional<std::uint32_t> k = c.helper_claim()) {
        parse_piece(c, *k, *workspace.scratch, workspace.copy);
    }
}

// The helpers of one call, from the caller's pool or started for the call.
// Once this is gone, threads started for the call are joined, and a pool's
// helpers read nothing of the call's: at most they finish with a piece the
// lead has gone past.
class crew_helpers {
  public:
    crew_helpers(std::shared_ptr<crew> c, helper_threads* pool, unsigned count,
                 bool keep_off_caller)
        : crew_(std::move(c)), pool_(pool), count_(count), keep_off_caller_(keep_off_caller) {}
    ~crew_helpers() {
        if (!offer_) {
            return;
        }
        // Normally every piece is used or passed by now; after an exception
        // the helpers are told to give up theirs.
        crew_->close_claims();
        for (std::uint32_t k = 0; k < crew_->count; ++k) {
            crew_->pieces[k].passed.store(true, std::memory_order_relaxed);
        }
        crew_->wait_for_copies();
        if (own_) {
            own_->withdraw(*offer_);
            own_.reset();
        } else {
            pool_->stop_offering(*offer_);
        }
    }
    crew_helpers(const crew_helpers&) = delete;
    crew_helpers& operator=(const crew_helpers&) = delete;

    bool posted() const { return offer_ != nullptr; }

    // Asks for the helpers: they take pieces from the top from now on.
    void post() {
        if (count_ == 0 || posted()) {
            return;
        }
        if (pool_ == nullptr) {
            // Where few CPUs are usable, Linux puts a new thread beside the
            // thread that made it, where it takes turns with the calling
            // thread until the system moves it (KEEP_OFF_CALLER_UP_TO). A
            // pool's threads serve many callers and are left alone.
            const int lead_cpu = keep_off_caller_ ? platform::current_cpu() : -1;
            offer_ = std::make_shared<helper_offer>(
                [c = crew_](helper_workspace& workspace) { help(*c, workspace); }, count_);
            own_.emplace(count_, helper_threads::start::in_background, offer_, lead_cpu);
        } else {
            offer_ = std::make_shared<helper_offer>(
                [c = crew_](helper_workspace& workspace) { help(*c, workspace); }, count_);
            pool_->post(offer_);
        }
    }

    // No helper takes a piece, nor the job, any more, and none reads the
    // call's data; those at work go on with their pieces.
    void stop_offering() {
        const std::uint32_t first_helped = crew_->close_claims();
        crew_->wait_for_copies();
        if (posted()) {
            threads().stop_offering(*offer_);
        }
        first_helped_ = first_helped;
    }
    std::uint32_t first_helped() const { return first_helped_; }

  private:
    helper_threads& threads() { return pool_ != nullptr ? *pool_ : *own_; }

    std::shared_ptr<crew> crew_;
    helper_threads* pool_;
    unsigned count_;
    bool keep_off_caller_;
    std::shared_ptr<helper_offer> offer_;
    std::optional<helper_threads> own_;
    std::uint32_t first_helped_ = 0;
};

// The real parse from where the lead's own pieces end, piece by piece: it
// follows the helpers' runs where it meets their slots, and parses on
// itself before it meets one and where a piece is not ready.
class stitcher {
  public:
    stitcher(parse_scratch& scratch, group_writer& writer, const crew& c, std::uint32_t current)
        : scratch_(scratch), writer_(writer), data_(c.data), end_(c.end), current_(current) {}

    // Carries the real parse on into piece `p`. The stitcher stands either
    // in its own parse (no open run, its tables ready to go on from
    // current_) or in step with an open run, at its slot first_.
    void take(piece& p) {
        for (;;) {
            if (!p.finished.load(std::memory_order_acquire) && parse_unready(p)) {
                return;
            }
            if (open_ == nullptr) {
                meet(p);
                return;
            }
            if (follow_into(p)) {
                return;
            }
            // The open run ended before it met p's: the own parse goes on.
        }
    }

    std::uint32_t finish() {
        if (open_ != nullptr) {
            leave_open_run_at(end_);  // Its last slot ends at the end.
        }
        writer_.finish();
        return current_;
    }

  private:
    // No later piece's run has a slot before the open piece's end, so the
    // walk along the open run to meet one may start there, not slot by slot
    // through the whole piece.
    slot_run::cursor at_own_end_or_later(slot_run::cursor c) const {
        return c.slot < open_piece_->own_end.slot ? open_piece_->own_end : c;
    }

    // Writes the open run up to its first slot at or after `position`, where
    // the stitcher's own parse takes over.
    void leave_open_run_at(std::uint32_t position) {
        slot_run::cursor last = at_own_end_or_later(first_);
        open_->seek(last, position);
        leave_open_run(last);
    }
    void leave_open_run(slot_run::cursor last) {
        writer_.append(*open_, first_, last);
        current_ = last.position;
        open_ = nullptr;
    }
    void follow(const slot_run& run, const piece& p, slot_run::cursor at) {
        open_ = &run;
        open_piece_ = &p;
        first_ = at;
    }

    // No helper has p ready: it is parsed here, until the helper's parse is
    // ready after all and can be joined. Returns whether p is done with.
    bool parse_unready(piece& p) {
        if (open_ != nullptr) {
            leave_open_run_at(p.from);
            scratch_.start(data_, end_, current_);
        }
        current_ = resume_slots(scratch_, p.until, writer_, &p.finished);
        if (p.finished.load(std::memory_order_acquire)) {
            return false;
        }
        p.passed.store(true, std::memory_order_relaxed);  // Its helper may stop.
        return true;
    }

    // The own parse carried on until it stands where one of p's slots
    // starts, and from there p's run followed; or past p's tail without
    // meeting it, the own parse going on.
    void meet(const piece& p) {
        const slot_run& run = *p.run;
        slot_run::cursor at{0, 0, p.from};
        run.seek(at, current_);
        if (!run.starts_at(at, current_)) {
            const join_result j =
                resume_slots_until_join(scratch_, std::min(end_, p.until + TAIL), run, at, writer_);
            current_ = j.stop;
            if (!j.joined) {
                return;
            }
            at = j.at;
        }
        follow(run, p, at);
    }

    // Follows the open run past p's start until it stands where p's run has
    // a slot, and from there p's run. Returns false, the own parse taking
    // over, where the open run ends first.
    bool follow_into(const piece& p) {
        const slot_run& run = *p.run;
        slot_run::cursor at{0, 0, p.from};
        slot_run::cursor d = at_own_end_or_later(first_);
        while (true) {
            run.seek(at, d.position);
            if (run.starts_at(at, d.position) || d.slot == open_->slots()) {
                break;
            }
            open_->step(d);
        }
        leave_open_run(d);
        if (run.starts_at(at, d.position)) {
            follow(run, p, at);
            return true;
        }
        scratch_.start(data_, end_, current_);
        return false;
    }

    parse_scratch& scratch_;
    group_writer& writer_;
    const std::uint8_t* data_;
    std::uint32_t end_;
    std::uint32_t current_;
    const slot_run* open_ = nullptr;
    const piece* open_piece_ = nullptr;
    slot_run::cursor first_{};
};

// The lead's pieces, straight into the groups, until it meets the helpers'.
// Helpers of its own are started once the data parsed so far shows that
// the rest would take the lead longer than `alone_for` alone.
std::uint32_t lead(crew& c, parse_scratch& scratch, group_writer& writer, crew_helpers& helpers,
                   std::chrono::microseconds alone_for, std::uint32_t start) {
    std::uint32_t current = start;
    auto began = std::chrono::steady_clock::now();
    std::uint32_t judged_from = start;
    // Whether the bytes parsed since judged_from show that the rest would
    // take this thread over `times` alone_for alone.
    const auto judge = [&](unsigned times) {
        if (helpers.posted() || current >= c.end || current == judged_from) {
            return;
        }
        const auto spent = std::chrono::steady_clock::now() - began;
        if (spent * (c.end - current) / (current - judged_from) > times * alone_for) {
            // No yield to the new threads here: on two busy CPUs it gave this
            // core away for a whole time slice.
            helpers.post();
        }
    };
    while (const std::optional<std::uint32_t> k = c.lead_claim()) {
        const std::uint32_t until = c.pieces[*k].until;
        if (*k == 0 && !helpers.posted()) {
            // A run of one byte value or of a short pattern from here is
            // stepped through, not searched, and the few KiB before it,
            // which the parse must search, say nothing of its cost: judged
            // by them, a fresh Kervcomp made a helper for 512 KiB of zeros
            // that the calling thread steps through in under 0.1 ms.
            const auto judge_unless_periodic = [&](unsigned times) {
                if (!periodic_ahead(c.data, current, c.end)) {
                    judge(times);
                }
            };
            current = resume_slots(scratch, std::min(until, start + FIRST_JUDGED), writer);
            if (scratch.on_text_chains()) {
                judge_unless_periodic(1);
            } else {
                // Elsewhere the first few KiB start helpers only where they
                // are far too slow: the parse settles there on how it
                // searches, and data with zeros is parsed there at a third
                // (geo.protodata) to a tenth (fireworks.jpeg) of its later
                // speed. The few KiB after them are judged as the rest is.
                judge_unless_periodic(SETTLING_TIMES);
                began = std::chrono::steady_clock::now();
                judged_from = current;
                current = resume_slots(scratch, std::min(until, current + FIRST_JUDGED), writer);
                judge_unless_periodic(1);
            }
        }
        current = resume_slots(scratch, until, writer);
        judge(1);
    }
    return current;
}

}  // namespace

std::uint32_t stitch(crew& c, parse_scratch& scratch, group_writer& writer, std::uint32_t first,
                     std::uint32_t current) {
    stitcher s(scratch, writer, c, current);
    for (std::uint32_t k = first; k < c.count; ++k) {
        s.take(c.pieces[k]);
    }
    return s.finish();
}

std::uint32_t compress_threaded(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                                std::vector<std::uint8_t>& groups, const threaded_plan& plan) {
    if (start >= end) {
        return compress_sequential(data, end, start, groups);
    }
    // The threaded parse searches every slot. Where repeats leave less
    // than half of the data to search, the calling thread alone, copying
    // its slots over them, is done sooner than helpers yet to be made can
    // join it.
    if (plan.pool == nullptr || !plan.pool->started()) {
        const std::vector<repeat> repeats = find_repeats(data, end, start);
        if (2 * repeated_bytes(repeats) > end - start) {
            return compress_sequential(data, end, start, groups, repeats);
        }
    }
    const auto c =
        std::make_shared<crew>(data, end, start, std::max<std::uint32_t>(plan.piece_len, 1));
    parse_scratch scratch;
    scratch.start(data, end, start);
    group_writer writer(groups, end - start);
    crew_helpers helpers(c, plan.pool, std::min(plan.helpers, c->count - 1), plan.keep_off_caller);
    // Threads that are there already are asked at once; threads yet to be
    // made only where they pay.
    if (plan.alone_for.count() == 0 || (plan.pool != nullptr && plan.pool->started())) {
        helpers.post();
    }
    const std::uint32_t current = lead(*c, scratch, writer, helpers, plan.alone_for, start);
    helpers.stop_offering();
    return stitch(*c, scratch, writer, helpers.first_helped(), current);
}

}  // namespace kerv
