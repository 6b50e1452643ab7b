// What any exact search meets, whatever its tables: for every slot of the
// exhaustive parse of each file, the window positions that share the slot's
// first 3, 4, 5 and 6 bytes, the length chosen, and where the choice stands
// among the 3-byte sharers, oldest first. A search over 3-byte keys meets at
// least the first count at every slot; one that walks oldest first and stops
// at a whole match meets the last.
//   kerv_slot_stats [FILE...]   (default: the corpus files)
// Brute force over the window: about a second for the corpus.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/format.h"

namespace {

constexpr const char* CORPUS[] = {"alice29.txt",   "asyoulik.txt",   "lcet10.txt",
                                  "plrabn12.txt",  "kppkn.gtb",      "html",
                                  "geo.protodata", "paper-100k.pdf", "fireworks.jpeg"};

struct totals {
    std::uint64_t slots = 0;
    std::uint64_t literals = 0;
    std::array<std::uint64_t, 7> sharing{};  // [k]: positions sharing k bytes or more, k = 3..6
    std::uint64_t rank = 0;                  // of the choice among the 3-byte sharers
    std::uint64_t threes = 0;                // slots whose choice is 3 bytes long...
    std::uint64_t sharing_when_three = 0;    // ...and the 3-byte sharers they meet
};

totals parse(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> space(kerv::PREFIX_LEN, 0);
    space.insert(space.end(), data.begin(), data.end());
    const auto end = static_cast<std::uint32_t>(space.size());
    totals t;
    std::uint32_t current = kerv::PREFIX_LEN;
    while (current < end) {
        const std::uint32_t lookahead = std::min(kerv::MAX_MATCH, end - current);
        const std::uint32_t window_start = current > kerv::MAX_BACK ? current - kerv::MAX_BACK : 0;
        std::uint32_t best = 0;
        std::uint32_t rank = 0;
        std::uint32_t sharers = 0;
        std::array<std::uint32_t, 7> sharing{};
        for (std::uint32_t s = window_start; s < current; ++s) {
            std::uint32_t len = 0;
            while (len < lookahead && space[s + len] == space[current + len]) {
                ++len;
            }
            if (len < kerv::MIN_MATCH) {
                continue;
            }
            ++sharers;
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
        if (best < kerv::MIN_MATCH) {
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
    for (int i = 1; i < argc; ++i) {
        paths.emplace_back(argv[i]);
    }
    if (paths.empty()) {
        for (const char* name : CORPUS) {
            paths.push_back(std::string(KERV_CORPUS_DIR) + "/" + name);
        }
    }
    std::printf(
        "| file | slots | literal | sharing 3 | 4 | 5 | 6 | rank of the choice | "
        "sharing 3 where it is 3 long |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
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
        const std::uint64_t references = t.slots - t.literals;
        std::printf("| %s | %llu | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                    path.substr(path.find_last_of('/') + 1).c_str(),
                    static_cast<unsigned long long>(t.slots), per(t.literals, t.slots),
                    per(t.sharing[3], t.slots), per(t.sharing[4], t.slots),
                    per(t.sharing[5], t.slots), per(t.sharing[6], t.slots), per(t.rank, references),
                    per(t.sharing_when_three, t.threes));
    }
    return 0;
}
