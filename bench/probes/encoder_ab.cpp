// Two builds of the encoder in one process, called in turns on the same
// input, so that the machine's load and clock fall on both alike: the way
// to tell a change of a few percent on a shared machine. bench/probes/encoder_ab.sh
// builds the encoder (lib/encode/compress.cpp) of each revision with `kerv` renamed to
// kerv_A and kerv_B and links them here.
//   encoder_ab [CALLS] [FILE...]   (files in the corpus, or @random, @zeros, @period7)
// For each input: the fewest TSC cycles a byte of either build over CALLS
// calls, and the median of the per-turn ratios A/B (above 1: B is faster).
// Both builds must write the same groups.
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// compress.cpp's compress() calls compress_padded, which lives with the
// threaded parse; only compress_sequential is timed.
#define KERV_AB_ENTRY(ns)                                                                \
    namespace ns {                                                                       \
    std::uint32_t compress_sequential(const std::uint8_t*, std::uint32_t, std::uint32_t, \
                                      std::vector<std::uint8_t>&);                       \
    std::uint32_t compress_padded(const std::uint8_t*, std::uint32_t, std::uint32_t,     \
                                  std::vector<std::uint8_t>&) {                          \
        std::abort();                                                                    \
    }                                                                                    \
    }
KERV_AB_ENTRY(kerv_A)
KERV_AB_ENTRY(kerv_B)

namespace {

using bytes = std::vector<std::uint8_t>;
// The position space's zero prefix and the slack compress_padded reads past
// its end (format/format.h, encode/search.h: this file is built without
// them, so that neither namespace is pulled in twice).
constexpr std::uint32_t PREFIX_LEN = 4078;
constexpr std::uint32_t COMPRESS_SLACK = 32;

bytes input(const std::string& name) {
    bytes d;
    if (name == "@random") {
        std::mt19937 rng(1);
        d.resize(409600);
        for (auto& b : d) {
            b = static_cast<std::uint8_t>(rng());
        }
    } else if (name == "@zeros") {
        d.assign(524287, 0);
    } else if (name == "@period7") {
        d.resize(300000);
        for (std::size_t i = 0; i < d.size(); ++i) {
            d[i] = static_cast<std::uint8_t>("abcdefg"[i % 7]);
        }
    } else {
        std::ifstream in(std::string(KERV_CORPUS_DIR) + "/" + name, std::ios::binary);
        d.assign(std::istreambuf_iterator<char>(in), {});
    }
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::vector<std::string> names = {
        "alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata",  "html",
        "html_x_4",    "kppkn.gtb",    "lcet10.txt",     "paper-100k.pdf", "plrabn12.txt",
        "@random",     "@zeros",       "@period7"};
    if (argc > 2) {
        names.assign(argv + 2, argv + argc);
    }
    std::printf("%-16s %9s %9s %7s\n", "input", "A c/B", "B c/B", "A/B");
    for (const std::string& name : names) {
        const bytes d = input(name);
        if (d.empty()) {
            std::fprintf(stderr, "encoder_ab: %s missing or empty, skipped\n", name.c_str());
            continue;
        }
        bytes space(PREFIX_LEN, 0);
        space.insert(space.end(), d.begin(), d.end());
        space.resize(space.size() + COMPRESS_SLACK);
        const auto end = static_cast<std::uint32_t>(PREFIX_LEN + d.size());
        bytes ga;
        bytes gb;
        ga.reserve(2 * d.size() + 64);
        gb.reserve(2 * d.size() + 64);
        std::vector<double> a;
        std::vector<double> b;
        std::vector<double> ratio;
        for (int i = 0; i < calls; ++i) {
            ga.clear();
            gb.clear();
            // Turns alternate which build goes first.
            const auto time = [&](auto encoder, bytes& groups) {
                const auto t0 = __rdtsc();
                encoder(space.data(), end, PREFIX_LEN, groups);
                return static_cast<double>(__rdtsc() - t0);
            };
            double ta = 0;
            double tb = 0;
            if (i % 2 == 0) {
                ta = time(kerv_A::compress_sequential, ga);
                tb = time(kerv_B::compress_sequential, gb);
            } else {
                tb = time(kerv_B::compress_sequential, gb);
                ta = time(kerv_A::compress_sequential, ga);
            }
            if (ga != gb) {
                std::fprintf(stderr, "encoder_ab: the builds differ on %s\n", name.c_str());
                return 1;
            }
            a.push_back(ta / static_cast<double>(d.size()));
            b.push_back(tb / static_cast<double>(d.size()));
            ratio.push_back(ta / tb);
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        std::sort(ratio.begin(), ratio.end());
        std::printf("%-16s %9.2f %9.2f %7.3f\n", name.c_str(), a.front(), b.front(),
                    ratio[ratio.size() / 2]);
    }
    return 0;
}
