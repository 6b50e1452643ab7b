// The encoder's copies over repeated stretches against a parse of pieces,
// which searches every slot, and the repeats found against the data. The
// input is a recipe, three bytes a step, for data with repeats in it:
//   0: new bytes, 256 + 64a long, over an alphabet of 2 + b % 31 letters;
//   1: a copy of earlier bytes, 4,096 + 64a (at most the data so far) back,
//      1,024 + 128b long, byte by byte (so it may overlap what it copies);
//   2: one byte changed, 256a + b from the end;
//   3: 64a zeros.
// Data grows to at most 96 KB (fuzz/run.sh caps the recipe).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encode/repeats.h"
#include "encode/search.h"
#include "format/format.h"
#include "fuzz/check.h"
#include "tests/oracle/premade.h"

using kerv::fuzz::require;

namespace {

constexpr std::size_t MOST = 96 * 1024;

std::vector<std::uint8_t> from_recipe(const std::uint8_t* recipe, std::size_t size) {
    std::vector<std::uint8_t> data;
    std::uint32_t state = 1;
    for (std::size_t i = 0; i + 3 <= size && data.size() < MOST; i += 3) {
        const std::uint32_t a = recipe[i + 1];
        const std::uint32_t b = recipe[i + 2];
        switch (recipe[i] % 4) {
            case 0:
                for (std::uint32_t k = 0; k < 256 + 64 * a; ++k) {
                    state = state * 1103515245u + 12345u;
                    data.push_back(static_cast<std::uint8_t>('a' + (state >> 16) % (2 + b % 31)));
                }
                break;
            case 1: {
                const std::size_t back = std::min<std::size_t>(4096 + 64 * a, data.size());
                if (back == 0) {
                    break;
                }
                const std::size_t from = data.size() - back;
                for (std::size_t k = 0; k < 1024 + 128 * b; ++k) {
                    data.push_back(data[from + k]);
                }
                break;
            }
            case 2:
                if (!data.empty()) {
                    data[data.size() - 1 - (256 * a + b) % data.size()] ^= 0x55;
                }
                break;
            default:
                data.insert(data.end(), 64 * a, 0);
                break;
        }
    }
    data.resize(std::min(data.size(), MOST));
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* recipe, std::size_t size) {
    const std::vector<std::uint8_t> data = from_recipe(recipe, size);
    std::vector<std::uint8_t> space(kerv::PREFIX_LEN + data.size() + kerv::COMPRESS_SLACK, 0);
    std::copy(data.begin(), data.end(), space.begin() + kerv::PREFIX_LEN);
    const auto end = static_cast<std::uint32_t>(kerv::PREFIX_LEN + data.size());

    // Every slot of a repeat has its window and lookahead equal to those
    // of the slot the distance back, whose window is whole.
    std::uint32_t last_until = kerv::PREFIX_LEN;
    for (const kerv::repeat& r : kerv::find_repeats(space.data(), end, kerv::PREFIX_LEN)) {
        require(r.from >= last_until && r.until >= r.from + kerv::REPEAT_MIN,
                "repeats are in order, apart and long enough");
        require(r.distance >= kerv::WINDOW_SIZE && r.from >= kerv::PREFIX_LEN + r.distance &&
                    r.from - kerv::MAX_BACK >= r.distance,
                "a repeat's earlier slots are slots of the parse, a window back or more");
        const std::uint32_t first = r.from - kerv::MAX_BACK;
        const std::uint32_t last = r.until - 1 + kerv::MAX_MATCH;
        require(last <= end, "a repeat's last lookahead lies in the data");
        require(
            std::memcmp(space.data() + first, space.data() + first - r.distance, last - first) == 0,
            "a repeat's windows and lookaheads equal those the distance back");
        last_until = r.until;
    }

    std::vector<std::uint8_t> copied;
    std::vector<std::uint8_t> searched;
    require(kerv::compress_sequential(space.data(), end, kerv::PREFIX_LEN, copied) == end,
            "the parse stops at the end of the position space");
    require(kerv::compress_premade(space.data(), end, kerv::PREFIX_LEN, searched, 16384,
                                   [](std::uint32_t) { return true; }) == end,
            "the parse of pieces stops at the end of the position space");
    require(copied == searched, "copied slots are the slots a search chooses");
    return 0;
}
