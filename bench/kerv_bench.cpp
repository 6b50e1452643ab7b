// In-process speed of the codec over the shared corpus folders: the fast
// encoder (as pack runs it, and on one thread alone), its look for repeats
// and the decoder on every file the header can describe and on the longest
// run of zeros it can, and the reference walk on one small piece so that its
// cost stays on record.
//   kerv_bench [--corpus=DIR] [--real-corpus=DIR] [Google Benchmark flags]
// Files that are missing, or too large for the format, are skipped with a
// line on standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/corpus_files.h"
#include "encode/repeats.h"
#include "encode/search.h"
#include "format/format.h"
#include "kerv/kerv.hpp"
#include "tests/oracle/exhaustive.h"

namespace {

struct corpus_file {
    const char* label;
    const char* file;
};

constexpr corpus_file CORPUS[] = {
    {"alice29", "alice29.txt"},
    {"asyoulik", "asyoulik.txt"},
    {"fireworks", "fireworks.jpeg"},
    {"geo", "geo.protodata"},
    {"html", "html"},
    {"html_x_4", "html_x_4"},
    {"kppkn", "kppkn.gtb"},
    {"lcet10", "lcet10.txt"},
    {"paper", "paper-100k.pdf"},
    {"plrabn12", "plrabn12.txt"},
    {"urls", "urls.10K"},
};

// The reference walk costs about 10 us a byte: 20 KB keeps one run near 0.2 s.
constexpr const char* EXHAUSTIVE_FILE = "alice29.txt";
constexpr std::size_t EXHAUSTIVE_LEN = 20 * 1024;

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
}

// The position space both encoders read: the zero prefix, then the data.
std::vector<std::uint8_t> position_space(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> space(kerv::PREFIX_LEN + data.size(), 0);
    std::copy(data.begin(), data.end(), space.begin() + kerv::PREFIX_LEN);
    return space;
}

// Each run carries its corpus file name as its label, which is how
// bench/compare.sh joins these rows to its timings of the programs.
template <auto encoder>
void bm_encode(benchmark::State& state, const std::vector<std::uint8_t>& data, const char* file) {
    state.SetLabel(file);
    const std::vector<std::uint8_t> space = position_space(data);
    std::vector<std::uint8_t> groups;
    for (auto _ : state) {
        groups.clear();  // keeps its capacity: the loop times the search, not the heap
        benchmark::DoNotOptimize(encoder(space, kerv::PREFIX_LEN, groups));
        benchmark::DoNotOptimize(groups.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// pack with `options`. Wall time: with helpers, the threads' time counts.
void bm_pack(benchmark::State& state, const std::vector<std::uint8_t>& data, const char* file,
             kerv::pack_options options) {
    state.SetLabel(file);
    std::vector<std::uint8_t> packed;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kerv::pack(data, packed, options));
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// The look for repeats further back than the window, which every
// sequential call makes before it parses: its cost on data without them.
void bm_find_repeats(benchmark::State& state, const std::vector<std::uint8_t>& data,
                     const char* file) {
    state.SetLabel(file);
    std::vector<std::uint8_t> space = position_space(data);
    const auto end = static_cast<std::uint32_t>(space.size());
    space.resize(space.size() + kerv::COMPRESS_SLACK);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kerv::find_repeats(space.data(), end, kerv::PREFIX_LEN));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void bm_unpack(benchmark::State& state, const std::vector<std::uint8_t>& file, const char* name) {
    state.SetLabel(name);
    kerv::header_info info{};
    kerv::read_header(file, info);
    std::vector<std::uint8_t> out(info.orig_size);
    for (auto _ : state) {
        std::size_t written = 0;
        if (kerv::unpack(file, out, written) != kerv::unpack_status::ok) {
            state.SkipWithError("unpack failed on a packed corpus file");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(info.orig_size));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string corpus = KERV_CORPUS_DIR;
    std::string real_corpus = KERV_CORPUS_REAL_DIR;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
            corpus = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--real-corpus=", 14) == 0) {
            real_corpus = argv[i] + 14;
        } else {
            std::fprintf(stderr, "kerv_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    const unsigned cpus = kerv::usable_cpus();
    kerv::thread_pool pool(cpus - 1);
    const auto add = [&](const std::string& label, const char* name,
                         const std::vector<std::uint8_t>& data, std::vector<std::uint8_t> file) {
        // As Kervcomp asks (threads started for each call where they pay), with
        // a pool that a program packing many inputs keeps, and by default.
        benchmark::RegisterBenchmark(("compress/" + label).c_str(), bm_pack, data, name,
                                     kerv::pack_options{.threads = cpus})
            ->UseRealTime();
        benchmark::RegisterBenchmark(("compress_pool/" + label).c_str(), bm_pack, data, name,
                                     kerv::pack_options{.threads = cpus, .pool = &pool})
            ->UseRealTime();
        benchmark::RegisterBenchmark(("compress_1thread/" + label).c_str(), bm_pack, data, name,
                                     kerv::pack_options{})
            ->UseRealTime();
        benchmark::RegisterBenchmark(("find_repeats/" + label).c_str(), bm_find_repeats, data,
                                     name);
        benchmark::RegisterBenchmark(("unpack/" + label).c_str(), bm_unpack, std::move(file), name);
    };
    const auto add_file = [&](const std::string& folder, const std::string& label,
                              const char* name) {
        const std::string path = folder + "/" + name;
        auto data = read_file(path);
        if (!data) {
            std::fprintf(stderr, "kerv_bench: %s missing, skipped\n", path.c_str());
            return;
        }
        std::vector<std::uint8_t> file;
        if (kerv::pack(*data, file) != kerv::pack_status::ok) {
            std::fprintf(stderr,
                         "kerv_bench: %s (%zu bytes) is beyond the format's limit, skipped\n",
                         path.c_str(), data->size());
            return;
        }
        add(label, name, *data, std::move(file));
    };
    for (const corpus_file& entry : CORPUS) {
        add_file(corpus, entry.label, entry.file);
    }
    // Labelled by their whole names, which the first folder's short labels
    // never are; the runs keep pointers to the names, which live to the end.
    const std::vector<std::string> real_names =
        kerv::bench::real_corpus_names(real_corpus, "kerv_bench");
    for (const std::string& name : real_names) {
        add_file(real_corpus, name, name.c_str());
    }
    // The longest run of one byte value the format takes: the encoder steps
    // through it, on one thread and with helpers alike.
    const std::vector<std::uint8_t> zeros(kerv::SIZE_LIMIT - 1, 0);
    std::vector<std::uint8_t> zeros_file;
    kerv::pack(zeros, zeros_file);
    add("zeros", "524,287 zero bytes", zeros, std::move(zeros_file));

    if (auto data = read_file(corpus + "/" + EXHAUSTIVE_FILE)) {
        data->resize(std::min(data->size(), EXHAUSTIVE_LEN));
        benchmark::RegisterBenchmark("compress_exhaustive/alice29_20k",
                                     bm_encode<kerv::compress_exhaustive>, *data,
                                     "alice29.txt first 20 KB")
            ->Unit(benchmark::kMillisecond);
    } else {
        std::fprintf(stderr, "kerv_bench: %s/%s missing, reference walk skipped\n", corpus.c_str(),
                     EXHAUSTIVE_FILE);
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
