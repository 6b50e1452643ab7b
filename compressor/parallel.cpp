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
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "compressor/group_writer.h"
#include "compressor/search.h"
#include "format/format.h"

namespace kerv {
namespace {

// Below this many bytes a piece is not worth a thread: starting one and
// filling its index with the window behind the piece costs about as much as
// encoding some ten thousand bytes.
constexpr std::uint32_t MIN_PIECE = 32768;
constexpr unsigned MAX_THREADS = 8;

struct piece {
    std::uint32_t from = 0;
    std::uint32_t until = 0;
    std::vector<slot_code> codes;
    std::uint32_t stop = 0;
    std::exception_ptr failure;
};

void parse_piece(const std::uint8_t* data, std::uint32_t end, piece& p) {
    try {
        p.codes.reserve(p.until - p.from + MAX_MATCH);
        p.stop = parse_slots(data, end, p.from, p.until, p.codes);
    } catch (...) {
        p.failure = std::current_exception();
    }
}

void write_codes(group_writer& writer, std::span<const slot_code> codes) {
    for (const slot_code code : codes) {
        if ((code & LITERAL_CODE) != 0) {
            writer.literal(static_cast<std::uint8_t>(code));
        } else {
            writer.reference(code >> 5, code & 31);
        }
    }
}

}  // namespace

std::uint32_t compress_chunked(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                               std::vector<std::uint8_t>& groups, std::uint32_t piece_len,
                               unsigned threads) {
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
    const auto work = [&] {
        for (std::uint32_t k = next++; k < count; k = next++) {
            parse_piece(data, end, pieces[k]);
        }
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads);
        for (unsigned t = 1; t < std::min<std::uint32_t>(threads, count); ++t) {
            workers.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the ones running and this one share the work.
    }
    work();
    for (auto& w : workers) {
        w.join();
    }
    for (const piece& p : pieces) {
        if (p.failure) {
            std::rethrow_exception(p.failure);
        }
    }

    group_writer writer(groups, end - start);
    std::uint32_t current = start;  // Where the real parse has reached.
    std::vector<slot_code> bridge;
    for (const piece& p : pieces) {
        // The piece's first slot at or after the real parse's position.
        std::size_t i = 0;
        std::uint32_t at = p.from;
        while (i < p.codes.size() && at < current) {
            at += code_length(p.codes[i++]);
        }
        if (at != current) {
            bridge.clear();
            const join_result j = parse_slots_until_join(data, end, current, p.until,
                                                         std::span(p.codes).subspan(i), at, bridge);
            write_codes(writer, bridge);
            current = j.stop;
            if (j.joined == p.codes.size() - i) {
                continue;  // Reached the piece's end without meeting it.
            }
            i += j.joined;
        }
        write_codes(writer, std::span(p.codes).subspan(i));
        current = p.stop;
    }
    writer.finish();
    return current;
}

std::uint32_t compress_padded(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                              std::vector<std::uint8_t>& groups) {
    const std::uint32_t len = start < end ? end - start : 0;
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    const unsigned threads = std::min({cores, MAX_THREADS, len / MIN_PIECE});
    if (threads <= 1) {
        return compress_sequential(data, end, start, groups);
    }
    return compress_chunked(data, end, start, groups, (len + threads - 1) / threads, threads);
}

}  // namespace kerv
