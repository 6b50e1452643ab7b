// What any exact search meets, whatever its tables: for every slot of the
// exhaustive parse of each file, the window positions that share the slot's
// first 3, 4, 5 and 6 bytes, the length chosen, and where the choice stands
// among the 3-byte sharers, oldest first. A search over 3-byte keys meets at
// least the first count at every slot; one that walks oldest first and stops
// at a whole match meets the last. A second table gives how the sharers
// spread over the slots: the share of slots with at most 0, 2, 4 and 8 of
// them, the crowded slots (over CROWDED sharers) and their share of all
// sharers met, and of those the 4-byte sharers and the share whose choice is
// 3 bytes long; the runs of literal slots; and the slots with a 5-byte
// sharer, with the 5-byte sharers a walk oldest first meets up to a whole
// match (the index of long keys), and the steps of the longer of two such
// walks side by side over the even and the odd positions. With --by-length,
// a table for each file by the length chosen: the share of slots, their 3-
// and 5-byte sharers, and what the search over the long keys meets on each
// of its two paths (the 5-byte sharers up to a whole match, or, where there
// is none, the 3-byte sharers up to the first of 4 bytes).
//   kerv_slot_stats [--by-length] [FILE...]   (default: the corpus files)
// Brute force over the window: about a second for the corpus.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "format/format.h"

namespace {

constexpr const char* CORPUS[] = {"alice29.txt",   "asyoulik.txt",   "lcet10.txt",
                                  "plrabn12.txt",  "kppkn.gtb",      "html",
                                  "geo.protodata", "paper-100k.pdf", "fireworks.jpeg"};

struct totals {
    std::uint64_t slots = 0;
    std::uint64_t literals = 0;
    std::array<std::uint64_t, 7> sharing{};   // [k]: positions sharing k bytes or more, k = 3..6
    std::uint64_t rank = 0;                   // of the choice among the 3-byte sharers
    std::uint64_t threes = 0;                 // slots whose choice is 3 bytes long...
    std::uint64_t sharing_when_three = 0;     // ...and the 3-byte sharers they meet
    std::array<std::uint64_t, 10> at_most{};  // [k]: slots with at most k sharers, k = 0..9
    std::uint64_t sharers = 0;                // over all slots
    std::uint64_t crowded = 0;                // slots with over CROWDED sharers...
    std::uint64_t crowded_sharers = 0;        // ...the 3-byte sharers they meet...
    std::uint64_t crowded_fours = 0;          // ...the 4-byte ones...
    std::uint64_t crowded_threes = 0;         // ...and those whose choice is 3 bytes long
    std::uint64_t literal_runs = 0;
    std::uint64_t long_slots = 0;   // slots with a 5-byte sharer...
    std::uint64_t long_walked = 0;  // ...and the 5-byte sharers met oldest first to a whole match
    std::uint64_t long_walked_split = 0;  // ...the longer walk of the even ones and the odd ones
    // By the length chosen ([0]: literals), with whole lookaheads only: what
    // the search over the long keys meets.
    struct by_length {
        std::uint64_t slots = 0;
        std::uint64_t sharers = 0;  // 3-byte
        std::uint64_t long_sharers = 0;
        std::uint64_t long_walked = 0;   // 5-byte sharers met to a whole match
        std::uint64_t short_walked = 0;  // where there is no 5-byte sharer: 3-byte ones to a 4-byte
    };
    std::array<by_length, kerv::MAX_MATCH + 1> lengths{};
};

constexpr std::uint32_t CROWDED = 16;
constexpr std::uint32_t LONG_KEY = 5;

totals parse(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> space(kerv::PREFIX_LEN, 0);
    space.insert(space.end(), data.begin(), data.end());
    const auto end = static_cast<std::uint32_t>(space.size());
    totals t;
    std::uint32_t current = kerv::PREFIX_LEN;
    bool in_run = false;  // of literal slots
    while (current < end) {
        const std::uint32_t lookahead = std::min(kerv::MAX_MATCH, end - current);
        const std::uint32_t window_start = current > kerv::MAX_BACK ? current - kerv::MAX_BACK : 0;
        std::uint32_t best = 0;
        std::uint32_t rank = 0;
        std::uint32_t sharers = 0;
        std::array<std::uint32_t, 7> sharing{};
        std::uint32_t long_walked = 0;
        bool whole_met = false;
        std::array<std::uint32_t, 2> side_walked{};  // by the position's parity
        std::array<bool, 2> side_whole_met{};
        std::uint32_t short_walked = 0;
        bool four_met = false;
        for (std::uint32_t s = window_start; s < current; ++s) {
            std::uint32_t len = 0;
            while (len < lookahead && space[s + len] == space[current + len]) {
                ++len;
            }
            if (len < kerv::MIN_MATCH) {
                continue;
            }
            ++sharers;
            if (!four_met) {
                ++short_walked;
                four_met = len >= LONG_KEY - 1;
            }
            if (len >= LONG_KEY && !whole_met) {
                ++long_walked;
                whole_met = len == lookahead;
            }
            if (len >= LONG_KEY && !side_whole_met[s & 1]) {
                ++side_walked[s & 1];
                side_whole_met[s & 1] = len == lookahead;
            }
            for (std::uint32_t k = kerv::MIN_MATCH; k <= 6; ++k) {
                sharing[k] += len >= k ? 1 : 0;
            }
            if (len > best) {  // oldest first: only a longer one replaces it
                best = len;
                rank = sharers;
            }
        }
        ++t.slots;
        for (std::uint32_t k = kerv::MIN_MATCH; k <= 6; ++k) {
            t.sharing[k] += sharing[k];
        }
        t.sharers += sharers;
        for (std::uint32_t k = sharers; k < t.at_most.size(); ++k) {
            ++t.at_most[k];
        }
        if (sharers > CROWDED) {
            ++t.crowded;
            t.crowded_sharers += sharers;
            t.crowded_fours += sharing[4];
            t.crowded_threes += best == kerv::MIN_MATCH ? 1 : 0;
        }
        if (long_walked != 0) {
            ++t.long_slots;
            t.long_walked += long_walked;
            t.long_walked_split += std::max(side_walked[0], side_walked[1]);
        }
        if (lookahead == kerv::MAX_MATCH) {
            totals::by_length& at = t.lengths[best < kerv::MIN_MATCH ? 0 : best];
            ++at.slots;
            at.sharers += sharers;
            at.long_sharers += sharing[LONG_KEY];
            at.long_walked += long_walked;
            at.short_walked += long_walked == 0 ? short_walked : 0;
        }
        const bool literal = best < kerv::MIN_MATCH;
        t.literal_runs += literal && !in_run ? 1 : 0;
        in_run = literal;
        if (literal) {
            ++t.literals;
            current += 1;
            continue;
        }
        t.rank += rank;
        if (best == kerv::MIN_MATCH) {
            ++t.threes;
            t.sharing_when_three += sharers;
        }
        current += best;
    }
    return t;
}

double per(std::uint64_t n, std::uint64_t d) {
    return d == 0 ? 0 : static_cast<double>(n) / static_cast<double>(d);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    bool by_length = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--by-length") {
            by_length = true;
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.empty()) {
        for (const char* name : CORPUS) {
            paths.push_back(std::string(KERV_CORPUS_DIR) + "/" + name);
        }
    }
    std::printf(
        "| file | slots | literal | sharing 3 | 4 | 5 | 6 | rank of the choice | "
        "sharing 3 where it is 3 long |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<std::pair<std::string, totals>> all;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kerv_slot_stats: %s missing, skipped\n", path.c_str());
            continue;
        }
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
        if (data.size() >= kerv::SIZE_LIMIT) {
            std::fprintf(stderr, "kerv_slot_stats: %s is beyond the format's limit, skipped\n",
                         path.c_str());
            continue;
        }
        const totals t = parse(data);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        all.emplace_back(name, t);
        const std::uint64_t references = t.slots - t.literals;
        std::printf("| %s | %llu | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                    name.c_str(), static_cast<unsigned long long>(t.slots),
                    per(t.literals, t.slots), per(t.sharing[3], t.slots),
                    per(t.sharing[4], t.slots), per(t.sharing[5], t.slots),
                    per(t.sharing[6], t.slots), per(t.rank, references),
                    per(t.sharing_when_three, t.threes));
    }
    std::printf(
        "\n| file | at most 0 sharers | 2 | 4 | 8 | crowded | their sharers | 4-byte sharers "
        "a crowded slot | crowded, 3 long | literal run | with a 5-byte sharer | met to a whole "
        "match | even and odd apart |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        "---:|\n");
    for (const auto& [name, t] : all) {
        std::printf(
            "| %s | %.2f | %.2f | %.2f | %.2f | %.3f | %.2f | %.1f | %.2f | %.2f | %.2f | "
            "%.1f | %.1f |\n",
            name.c_str(), per(t.at_most[0], t.slots), per(t.at_most[2], t.slots),
            per(t.at_most[4], t.slots), per(t.at_most[8], t.slots), per(t.crowded, t.slots),
            per(t.crowded_sharers, t.sharers), per(t.crowded_fours, t.crowded),
            per(t.crowded_threes, t.crowded), per(t.literals, t.literal_runs),
            per(t.long_slots, t.slots), per(t.long_walked, t.long_slots),
            per(t.long_walked_split, t.long_slots));
    }
    for (const auto& [name, t] : by_length ? all : decltype(all){}) {
        std::uint64_t slots = 0;
        for (const totals::by_length& at : t.lengths) {
            slots += at.slots;
        }
        std::printf(
            "\n%s, slots with a whole lookahead by the length chosen (0: a literal)\n\n"
            "| length | slots | share | sharing 3 | 5 | 5-byte sharers met to a whole match | "
            "with none of 5 bytes: 3-byte sharers met to one of 4 |\n"
            "|---:|---:|---:|---:|---:|---:|---:|\n",
            name.c_str());
        totals::by_length sum;
        for (std::size_t k = 0; k < t.lengths.size(); ++k) {
            const totals::by_length& at = t.lengths[k];
            if (at.slots == 0) {
                continue;
            }
            std::printf("| %zu | %llu | %.3f | %.1f | %.1f | %.1f | %.1f |\n", k,
                        static_cast<unsigned long long>(at.slots), per(at.slots, slots),
                        per(at.sharers, at.slots), per(at.long_sharers, at.slots),
                        per(at.long_walked, at.slots), per(at.short_walked, at.slots));
            sum.slots += at.slots;
            sum.sharers += at.sharers;
            sum.long_sharers += at.long_sharers;
            sum.long_walked += at.long_walked;
            sum.short_walked += at.short_walked;
        }
        std::printf("| all | %llu | 1 | %.1f | %.1f | %.1f | %.1f |\n",
                    static_cast<unsigned long long>(sum.slots), per(sum.sharers, sum.slots),
                    per(sum.long_sharers, sum.slots), per(sum.long_walked, sum.slots),
                    per(sum.short_walked, sum.slots));
    }
    return 0;
}
