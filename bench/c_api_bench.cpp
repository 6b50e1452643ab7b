// What the C interface costs over the C++ one: kerv_pack builds the file as
// kerv::pack does and copies it into the caller's buffer, and kerv_unpack
// checks its arguments before kerv::unpack. Both on the calling thread, over
// the corpus; each run carries the corpus file name as its label.
//
//   build/bench/c_api_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kerv/kerv.h"
#include "kerv/kerv.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// The output vector lives outside the loop, so storage it already holds can be reused from one
// iteration to the next. The status and the data pointer both go to DoNotOptimize, which keeps the
// compiler from dropping the call as unused.
void bm_cpp_pack(benchmark::State& state, const bytes& data) {
    bytes file;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kerv::pack(data, file));
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void bm_c_pack(benchmark::State& state, const bytes& data) {
    // Sized once from the input length, before timing starts, so the loop measures the call and
    // not the allocation of the caller's buffer.
    bytes file(kerv_pack_bound(data.size()));
    for (auto _ : state) {
        std::size_t size = 0;
        if (kerv_pack(data.data(), data.size(), file.data(), file.size(), &size, nullptr) !=
            KERV_OK) {
            state.SkipWithError("kerv_pack failed");
            // SkipWithError only marks the run as failed; the loop must be left by hand.
            break;
        }
        benchmark::DoNotOptimize(file.data());
        // Makes the compiler treat the bytes behind the escaped pointer as read, so that the
        // writes to the buffer count as needed work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// `out` must already have the restored length, since unpack fills it and reports the count through
// `written`.
void bm_cpp_unpack(benchmark::State& state, const bytes& file, std::size_t restored) {
    bytes out(restored);
    for (auto _ : state) {
        std::size_t written = 0;
        benchmark::DoNotOptimize(kerv::unpack(file, out, written));
        benchmark::ClobberMemory();
    }
    // Throughput counts restored bytes, not packed ones, so both unpack benchmarks share one
    // scale.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(restored));
}

void bm_c_unpack(benchmark::State& state, const bytes& file, std::size_t restored) {
    bytes out(restored);
    for (auto _ : state) {
        std::size_t written = 0;
        benchmark::DoNotOptimize(
            kerv_unpack(file.data(), file.size(), out.data(), out.size(), &written));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(restored));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path corpus = KERV_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus)) {
        std::fprintf(stderr, "c_api_bench: no corpus at %s, nothing to measure\n",
                     corpus.string().c_str());
        // A missing corpus counts as nothing to do, so the exit status is still success.
        return 0;
    }
    // Kept alive for the benchmarks, which hold references.
    static std::vector<std::pair<bytes, bytes>> inputs;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.is_regular_file() && entry.file_size() < KERV_MAX_INPUT_SIZE) {
            paths.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting makes the order of registration
    // repeatable.
    std::sort(paths.begin(), paths.end());
    // Each path adds at most one pair, so this capacity is enough for the whole loop. Without it,
    // emplace_back could reallocate and leave the references registered for earlier files
    // dangling.
    inputs.reserve(paths.size());
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        bytes file;
        // A file that pack refuses gets no benchmarks; otherwise this packed copy is the input of
        // both unpack runs.
        if (kerv::pack(data, file) != kerv::pack_status::ok) {
            continue;
        }
        inputs.emplace_back(std::move(data), std::move(file));
        // Bound to the stored pair, because `data` and `file` have just been moved from.
        const auto& [d, f] = inputs.back();
        const std::string name = path.filename().string();
        // Unpacking restores whole 8-byte units only: a 1003-byte input gives 1003 / 8 * 8 = 1000.
        const std::size_t restored = d.size() / 8 * 8;
        // Registration stores its arguments until the run below; std::cref makes it store a
        // reference to the stored pair's bytes instead of a copy of them.
        benchmark::RegisterBenchmark(("cpp_pack/" + name).c_str(), bm_cpp_pack, std::cref(d))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("c_pack/" + name).c_str(), bm_c_pack, std::cref(d))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("cpp_unpack/" + name).c_str(), bm_cpp_unpack, std::cref(f),
                                     restored)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("c_unpack/" + name).c_str(), bm_c_unpack, std::cref(f),
                                     restored)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
