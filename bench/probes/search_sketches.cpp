// Two layouts for the exact search over text, measured against the one the
// encoder keeps and dropped (docs/PERFORMANCE.md, "Designs tried and
// dropped"), kept here so that their figures can be made again:
// - chains: the two links a position the encoder walks newest first, two
//   members a step, every member scored as its length above its distance
//   back (a sketch of the walk over recent_chains, not the encoder itself);
// - rows: each 3-byte bucket a row of 16 positions written round, with two
//   tag bytes a position (8 more bits of the key's hash and the position's
//   fourth byte); a full row's overwritten members go on to a chain;
// - four links: the newest four members before a position in one 16-byte
//   slot, read four at a time;
// - the two links with the walk's first one or two steps made without a
//   branch on whether their members are in reach (a member out of reach is
//   read at the slot itself and scores nothing), so that a walk over few
//   members does not end at a mispredicted branch.
// Each parses the whole file as the exhaustive search does, over a window of
// the data alone (no zero prefix: the same for all three, so the ratios
// hold), the parses are compared item by item, and the medians of CALLS
// calls in turns are printed: the chains' MB/s and each other sketch's speed
// over theirs.
//   kerv_search_sketches [--calls=N] [FILE...]   (default: text and a few more)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encode/positions.h"
#include "format/format.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

using kerv::MAX_BACK;
using kerv::MAX_MATCH;
using kerv::MIN_MATCH;

constexpr const char* CORPUS[] = {"alice29.txt",   "asyoulik.txt", "lcet10.txt", "plrabn12.txt",
                                  "geo.protodata", "html",         "kppkn.gtb"};

constexpr std::uint32_t RING = 2 * kerv::WINDOW_SIZE;
constexpr std::uint32_t RING_MASK = RING - 1;
using kerv::NO_POSITION;
constexpr unsigned BACK_BITS = 12;
constexpr unsigned HASH_BITS = 14;
constexpr std::uint32_t HASH = kerv::HASH_MULTIPLIER_32;

std::uint32_t key_of(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v & 0xFFFFFF;
}

// Equal leading bytes of a and b, up to MAX_MATCH.
std::uint32_t common_prefix(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    auto n = static_cast<std::uint32_t>(__builtin_ctz(~equal));
    if (n == 16) [[unlikely]] {
        std::uint16_t u;
        std::uint16_t v;
        std::memcpy(&u, a + 16, sizeof u);
        std::memcpy(&v, b + 16, sizeof v);
        n += static_cast<std::uint32_t>(
                 __builtin_ctz(static_cast<std::uint32_t>(u ^ v) | 0x10000u)) >>
             3;
    }
    return n;
}

// Equal leading bytes of a and b, exact up to 16.
std::uint32_t common_prefix_16(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<std::uint32_t>(
        __builtin_ctz(~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))));
}

// A member's score: the longest match is the highest, and among equal ones
// the oldest.
std::uint32_t score(const std::uint8_t* data, std::uint32_t s, std::uint32_t current) {
    return common_prefix(data + s, data + current) << BACK_BITS | (current - 1 - s);
}

// The parse's items: a literal byte, or a reference's length and source.
using items = std::vector<std::uint32_t>;

void put(items& out, const std::uint8_t* data, std::uint32_t& current, std::uint32_t best) {
    const std::uint32_t length = best >> BACK_BITS;
    if (length >= MIN_MATCH) {
        out.push_back(0x100u | length << 9 | (current - 1 - (best & MAX_BACK)) << 14);
        current += length;
    } else {
        out.push_back(data[current]);
        current += 1;
    }
}

std::uint32_t reach_of(std::uint32_t current) {
    return std::min(current, MAX_BACK);
}

struct chains {
    std::vector<std::uint32_t> newest = std::vector<std::uint32_t>(1u << HASH_BITS, NO_POSITION);
    std::vector<std::uint32_t> before = std::vector<std::uint32_t>(RING);
    std::vector<std::uint32_t> two_before = std::vector<std::uint32_t>(RING);
    chains() { before[NO_POSITION & RING_MASK] = NO_POSITION; }
    void insert(const std::uint8_t* data, std::uint32_t pos) {
        const std::uint32_t bucket = key_of(data + pos) * HASH >> (32 - HASH_BITS);
        const std::uint32_t n = newest[bucket];
        before[pos & RING_MASK] = n;
        two_before[pos & RING_MASK] = before[n & RING_MASK];
        newest[bucket] = pos;
    }
};

// The walk over the two links from s and t on, two members a step, while
// they are in reach.
std::uint32_t walk(const chains& c, const std::uint8_t* data, std::uint32_t current,
                   std::uint32_t s, std::uint32_t t, std::uint32_t best) {
    const std::uint32_t reach = reach_of(current);
    const std::uint32_t last = current - 1;
    while (last - s < reach) {
        const std::uint32_t next_s = c.before[t & RING_MASK];
        const std::uint32_t next_t = c.two_before[t & RING_MASK];
        best = std::max(best, score(data, s, current));
        if (last - t >= reach) {
            break;
        }
        best = std::max(best, score(data, t, current));
        s = next_s;
        t = next_t;
    }
    return best;
}

// With STEPS of the walk's steps first made without a branch on reach.
template <int STEPS>
__attribute__((noinline)) items parse_chains(const std::uint8_t* data, std::uint32_t end) {
    items out;
    chains c;
    std::uint32_t inserted = 0;
    for (std::uint32_t current = 0; current + MAX_MATCH <= end;) {
        while (inserted <= current) {
            c.insert(data, inserted++);
        }
        const std::uint32_t first_s = c.before[current & RING_MASK];
        const std::uint32_t first_t = c.two_before[current & RING_MASK];
        std::uint32_t best = 0;
        if constexpr (STEPS == 0) {
            best = walk(c, data, current, first_s, first_t, 0);
        } else {
            const std::uint32_t reach = reach_of(current);
            const std::uint32_t last = current - 1;
            std::uint32_t s = first_s;
            std::uint32_t t = first_t;
            bool on = true;
            for (int step = 0; step < STEPS; ++step) {
                const std::uint32_t s_back = last - s;
                const std::uint32_t t_back = last - t;
                const bool s_in = on & (s_back < reach);
                const bool t_in = s_in & (t_back < reach);
                const std::uint32_t s_at = s_in ? s : current;
                const std::uint32_t t_at = t_in ? t : current;
                const std::uint32_t s_score =
                    s_in ? common_prefix_16(data + s_at, data + current) << BACK_BITS | s_back : 0;
                const std::uint32_t t_score =
                    t_in ? common_prefix_16(data + t_at, data + current) << BACK_BITS | t_back : 0;
                best = std::max({best, s_score, t_score});
                on = t_in;
                s = c.before[t_at & RING_MASK];
                t = c.two_before[t_at & RING_MASK];
            }
            if ((best >> BACK_BITS) >= 16) [[unlikely]] {
                best = walk(c, data, current, first_s, first_t, 0);  // Compared in full.
            } else if (on) {
                best = walk(c, data, current, s, t, best);
            }
        }
        put(out, data, current, best);
    }
    return out;
}

struct rows {
    static constexpr unsigned ROW_BITS = 12;
    static constexpr std::uint32_t WIDTH = 16;
    struct alignas(64) row {
        std::uint32_t pos[WIDTH];
        std::uint8_t tag[WIDTH];
        std::uint8_t fourth[WIDTH];
        std::uint32_t head = 0;
        std::uint32_t overflow = NO_POSITION;
    };
    std::vector<row> table = std::vector<row>(1u << ROW_BITS);
    std::vector<std::uint32_t> link = std::vector<std::uint32_t>(RING + 1);
    rows() {
        for (row& r : table) {
            std::fill(std::begin(r.pos), std::end(r.pos), 0x80000000u);  // Never in a window.
            std::fill(std::begin(r.tag), std::end(r.tag), std::uint8_t{0});
            std::fill(std::begin(r.fourth), std::end(r.fourth), std::uint8_t{0});
        }
    }
    static std::uint32_t hash(const std::uint8_t* p) { return key_of(p) * HASH; }
    row& row_of(std::uint32_t h) { return table[h >> (32 - ROW_BITS)]; }
    void insert(const std::uint8_t* data, std::uint32_t pos) {
        const std::uint32_t h = hash(data + pos);
        row& r = row_of(h);
        const std::uint32_t i = r.head;
        const std::uint32_t old = r.pos[i];
        r.pos[i] = pos;
        r.tag[i] = static_cast<std::uint8_t>(h >> 8);
        r.fourth[i] = data[pos + 3];
        r.head = (i + 1) % WIDTH;
        // A member written over while it may still be in a window joins the
        // row's chain; the rest are written to a slot nobody reads.
        const bool kept =
            static_cast<std::int32_t>(old) >= static_cast<std::int32_t>(pos - MAX_BACK);
        link[kept ? old & RING_MASK : RING] = r.overflow;
        r.overflow = kept ? old : r.overflow;
    }
};

std::uint32_t byte_mask(const std::uint8_t* bytes, std::uint8_t value) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value)))));
}

std::uint32_t window_mask(const std::uint32_t* pos, std::uint32_t window_start) {
    const __m128i w = _mm_set1_epi32(static_cast<int>(window_start) - 1);
    const auto in = [&](int at) {
        return _mm_cmpgt_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(pos + at)), w);
    };
    return static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_packs_epi32(in(0), in(4)), _mm_packs_epi32(in(8), in(12)))));
}

__attribute__((noinline)) items parse_rows(const std::uint8_t* data, std::uint32_t end) {
    items out;
    rows r;
    std::uint32_t inserted = 0;
    for (std::uint32_t current = 0; current + MAX_MATCH <= end;) {
        while (inserted < current) {
            r.insert(data, inserted++);
        }
        const std::uint32_t window_start = current - reach_of(current);
        const std::uint32_t h = rows::hash(data + current);
        const rows::row& x = r.row_of(h);
        const std::uint32_t in_window = window_mask(x.pos, window_start);
        const std::uint32_t threes =
            in_window & byte_mask(x.tag, static_cast<std::uint8_t>(h >> 8));
        std::uint32_t best = 0;
        if (in_window == 0xFFFF) [[unlikely]] {
            for (std::uint32_t m = threes; m != 0; m &= m - 1) {
                best = std::max(best, score(data, x.pos[__builtin_ctz(m)], current));
            }
            for (std::uint32_t p = x.overflow;
                 static_cast<std::int32_t>(p) >= static_cast<std::int32_t>(window_start);
                 p = r.link[p & RING_MASK]) {
                best = std::max(best, score(data, p, current));
            }
        } else {
            const std::uint32_t fours = threes & byte_mask(x.fourth, data[current + 3]);
            for (std::uint32_t m = fours; m != 0; m &= m - 1) {
                best = std::max(best, score(data, x.pos[__builtin_ctz(m)], current));
            }
            if (best < (4u << BACK_BITS)) {
                // The oldest member whose three bytes match, the row turned
                // so that its oldest entry comes first.
                const std::uint32_t turn = x.head;
                std::uint32_t m =
                    turn == 0 ? threes : (threes >> turn | threes << (16 - turn)) & 0xFFFF;
                for (; m != 0; m &= m - 1) {
                    const std::uint32_t p =
                        x.pos[(static_cast<std::uint32_t>(__builtin_ctz(m)) + turn) % rows::WIDTH];
                    if (key_of(data + p) == key_of(data + current)) {
                        best = std::max(best, 3u << BACK_BITS | (current - 1 - p));
                        break;
                    }
                }
            }
        }
        put(out, data, current, best);
    }
    return out;
}

struct four_links {
    struct alignas(16) group {
        std::uint32_t member[4];  // Newest first.
    };
    std::vector<std::uint32_t> newest = std::vector<std::uint32_t>(1u << HASH_BITS, NO_POSITION);
    std::vector<group> links = std::vector<group>(RING);
    four_links() {
        links[NO_POSITION & RING_MASK] =
            group{{NO_POSITION, NO_POSITION, NO_POSITION, NO_POSITION}};
    }
    static __m128i load(const group& g) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(g.member));
    }
    void insert(const std::uint8_t* data, std::uint32_t pos) {
        const std::uint32_t bucket = key_of(data + pos) * HASH >> (32 - HASH_BITS);
        const std::uint32_t n = newest[bucket];
        const __m128i members = _mm_or_si128(_mm_slli_si128(load(links[n & RING_MASK]), 4),
                                             _mm_cvtsi32_si128(static_cast<int>(n)));
        _mm_store_si128(reinterpret_cast<__m128i*>(links[pos & RING_MASK].member), members);
        newest[bucket] = pos;
    }
};

__attribute__((noinline)) items parse_four_links(const std::uint8_t* data, std::uint32_t end) {
    items out;
    four_links c;
    std::uint32_t inserted = 0;
    for (std::uint32_t current = 0; current + MAX_MATCH <= end;) {
        while (inserted <= current) {
            c.insert(data, inserted++);
        }
        const __m128i last = _mm_set1_epi32(static_cast<int>(current - 1));
        const __m128i reach = _mm_set1_epi32(static_cast<int>(reach_of(current)));
        std::uint32_t best = 0;
        const four_links::group* g = &c.links[current & RING_MASK];
        for (;;) {
            const __m128i back = _mm_sub_epi32(last, four_links::load(*g));
            const auto in_reach = static_cast<std::uint32_t>(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(reach, back))));
            // Members grow older along the slot, so those in reach come first.
            const auto count = static_cast<std::uint32_t>(__builtin_ctz(~in_reach));
            for (std::uint32_t i = 0; i < count; ++i) {
                best = std::max(best, score(data, g->member[i], current));
            }
            if (count < 4) {
                break;
            }
            g = &c.links[g->member[3] & RING_MASK];
        }
        put(out, data, current, best);
    }
    return out;
}

double seconds(items (*run)(const std::uint8_t*, std::uint32_t), const std::uint8_t* data,
               std::uint32_t end) {
    const auto t0 = std::chrono::steady_clock::now();
    const items out = run(data, end);
    const auto t1 = std::chrono::steady_clock::now();
    return out.empty() ? 0 : std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 31;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--calls=", 0) == 0) {
            calls = std::max(1, std::stoi(arg.substr(8)));
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        for (const char* name : CORPUS) {
            paths.push_back(std::string(KERV_CORPUS_DIR) + "/" + name);
        }
    }
    using parse = items (*)(const std::uint8_t*, std::uint32_t);
    struct sketch {
        const char* name;
        parse run;
    };
    const sketch sketches[] = {{"chains", parse_chains<0>},
                               {"rows", parse_rows},
                               {"four links", parse_four_links},
                               {"first step without a branch", parse_chains<1>},
                               {"first two steps", parse_chains<2>}};
    std::printf("| file | %s MB/s |", sketches[0].name);
    for (const sketch& k : sketches) {
        if (&k != sketches) {
            std::printf(" %s |", k.name);
        }
    }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < std::size(sketches); ++i) {
        std::printf("---:|");
    }
    std::printf("\n");
    int status = 0;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kerv_search_sketches: %s missing, skipped\n", path.c_str());
            continue;
        }
        std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        if (data.size() >= kerv::SIZE_LIMIT) {
            std::fprintf(stderr, "kerv_search_sketches: %s is beyond the format's limit, skipped\n",
                         path.c_str());
            continue;
        }
        const auto end = static_cast<std::uint32_t>(data.size());
        data.resize(data.size() + 16);  // The last compares read 16 bytes at a time.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const items kept = sketches[0].run(data.data(), end);
        bool agree = true;
        for (const sketch& k : sketches) {
            if (k.run(data.data(), end) != kept) {
                std::fprintf(stderr, "kerv_search_sketches: %s: %s parses it otherwise\n",
                             name.c_str(), k.name);
                agree = false;
            }
        }
        if (!agree) {
            status = 1;
            continue;
        }
        std::vector<std::vector<double>> times(std::size(sketches));
        for (int call = 0; call < calls; ++call) {
            for (std::size_t i = 0; i < std::size(sketches); ++i) {
                times[i].push_back(seconds(sketches[i].run, data.data(), end));
            }
        }
        const double first = median(times[0]);
        std::printf("| %s | %.1f |", name.c_str(), end / first / 1e6);
        for (std::size_t i = 1; i < std::size(sketches); ++i) {
            std::printf(" %.3f |", first / median(times[i]));
        }
        std::printf("\n");
    }
    return status;
}

#else
int main() {
    std::fprintf(stderr, "kerv_search_sketches: built without SSE2, nothing to measure\n");
    return 0;
}
#endif
