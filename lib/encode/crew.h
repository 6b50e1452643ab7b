// The pieces a threaded parse is cut into, who parses which, and the stitch
// that joins their parses into the real one (threaded.cpp tells how). Here
// rather than inside threaded.cpp so that the premade-pieces oracle
// (tests/oracle/premade.cpp) can drive the same stitch with no thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "encode/group_writer.h"
#include "encode/search.h"
#include "encode/slot_run.h"

namespace kerv {

inline constexpr std::size_t CACHE_LINE = 64;

// Each piece on lines of its own, and its flags on one apart from the run,
// which its helper writes at every slot: sharing a line with another
// piece's helper, or with the lead watching the flags, made the helpers two
// to three times slower.
struct alignas(CACHE_LINE) piece {
    std::uint32_t from = 0;
    std::uint32_t until = 0;
    std::optional<slot_run> run;  // A helper's parse of the piece...
    slot_run::cursor own_end;     // ...its first slot at or after `until`, where the tail begins...
    alignas(CACHE_LINE) std::atomic<bool> finished{false};  // ...complete once this is set.
    std::atomic<bool> passed{false};                        // The lead has gone past it.
};

// The pieces and who has which: the lead takes them from the bottom, the
// helpers from the top. Shared: a pool's helper may still be at work on a
// piece the lead has gone past when the call returns, so it keeps this alive,
// and reads the call's data only while `copying` counts it.
struct crew {
    crew(const std::uint8_t* d, std::uint32_t e, std::uint32_t start, std::uint32_t piece_len)
        : data(d),
          end(e),
          count((end - start + piece_len - 1) / piece_len),
          top(count),
          pieces(new piece[count]) {
        for (std::uint32_t k = 0; k < count; ++k) {
            pieces[k].from = start + k * piece_len;
            pieces[k].until = k + 1 < count ? start + (k + 1) * piece_len : end;
        }
    }
    const std::uint8_t* data;
    std::uint32_t end;
    std::uint32_t count;
    std::mutex claims;
    std::condition_variable copied;
    std::uint32_t low = 0;      // Pieces below this are the lead's...
    std::uint32_t top;          // ...and from this on the helpers'.
    std::uint32_t copying = 0;  // Helpers copying data out of the call's.
    std::unique_ptr<piece[]> pieces;

    // The lead's next piece, or nothing once it meets the helpers'.
    std::optional<std::uint32_t> lead_claim() {
        const std::lock_guard lock(claims);
        if (low >= top) {
            return std::nullopt;
        }
        return low++;
    }
    // A helper's next piece, from the top, likewise; its copy of the data
    // is counted from now on.
    std::optional<std::uint32_t> helper_claim() {
        const std::lock_guard lock(claims);
        if (top <= low) {
            return std::nullopt;
        }
        ++copying;
        return --top;
    }
    void expect_copy() {
        const std::lock_guard lock(claims);
        ++copying;
    }
    void copy_made() {
        {
            const std::lock_guard lock(claims);
            --copying;
        }
        copied.notify_all();
    }
    // Once claims are closed: no helper reads the call's data from then on.
    void wait_for_copies() {
        std::unique_lock lock(claims);
        copied.wait(lock, [this] { return copying == 0; });
    }
    bool claimed_all() {
        const std::lock_guard lock(claims);
        return top <= low;
    }
    // Where the helpers' pieces begin, once no helper may take one any more.
    std::uint32_t close_claims() {
        const std::lock_guard lock(claims);
        top = low;
        return low;
    }
};

// A helper's parse of piece k and its tail, on its own copy of the data, so
// that it never needs the call's data once the copy is made (the copy was
// counted when the piece was claimed). Whatever fails leaves the piece
// unfinished, for the lead to parse.
void parse_piece(crew& c, std::uint32_t k, parse_scratch& scratch, std::vector<std::uint8_t>& copy);

// The real parse from piece `first` on, where the lead stands at `current`
// with `scratch` ready to go on from there: it follows the helpers' finished
// runs where it meets their slots and parses the rest itself, into `writer`,
// which it finishes. Returns where the parse stopped.
std::uint32_t stitch(crew& c, parse_scratch& scratch, group_writer& writer, std::uint32_t first,
                     std::uint32_t current);

}  // namespace kerv
