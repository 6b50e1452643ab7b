// The streaming decoder beside kerv_unpack and zstd's decoder, in one
// process, on one thread: MB/s of restored bytes over the corpus's
// compressed files, for each way of cutting the work:
//   unpack         kerv_unpack, the whole file into the whole output;
//   stream 64K     kerv_stream_step, the whole file given, 64 KiB of room
//                  at a time (a caller writing to a pipe);
//   stream 64K/64K the same with input also in 64 KiB chunks (a pipe on
//                  both sides, as `kerv -d` reads standard input);
//   stream 4K/512  512-byte input chunks into 4 KiB of room;
//   stream 1/1     a byte of input and of room at a time (the state
//                  machine alone, as on a board reading a serial line);
//   zstd -d        ZSTD_decompressDCtx on the file packed at level 3, and
//   zstd -d 64K    ZSTD_decompressStream into 64 KiB of room at a time.
//   kerv_stream_bench [--corpus=DIR] [--rounds=N]
// Every round times each way once on each file, one after the other, so
// that a change in the machine's load falls on all alike; a figure is the
// median over the rounds of the fastest of a measurement's calls (repeated
// for about 20 ms). Every way's output is checked before anything is timed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kerv/kerv.h"

#if KERV_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

using bytes = std::vector<std::uint8_t>;
using clock_type = std::chrono::steady_clock;

bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes `file` with input chunks of `in_chunk` bytes and room of
// `out_chunk` bytes, the room handed out as consecutive pieces of `out`.
// Returns the bytes restored, or 0 on any status but KERV_OK.
std::size_t stream_decode(const bytes& file, std::size_t in_chunk, std::size_t out_chunk,
                          bytes& out) {
    static kerv_stream stream;
    kerv_stream_init(&stream);
    const std::uint8_t* next_in = file.data();
    std::size_t given = 0;
    std::size_t avail_in = 0;
    std::uint8_t* next_out = out.data();
    for (;;) {
        if (avail_in == 0) {
            if (given == file.size()) {
                kerv_stream_finish(&stream);
            } else {
                avail_in = std::min(in_chunk, file.size() - given);
                given += avail_in;
            }
        }
        const std::size_t room_left = out.size() - static_cast<std::size_t>(next_out - out.data());
        std::size_t avail_out = std::min(out_chunk, room_left);
        const kerv_status status =
            kerv_stream_step(&stream, &next_in, &avail_in, &next_out, &avail_out);
        if (status == KERV_OK) {
            return stream.total_out;
        }
        if (status != KERV_NEEDS_INPUT && status != KERV_NEEDS_OUTPUT) {
            return 0;
        }
    }
}

struct way {
    const char* name;
    // Restores the file `i` into `out`; returns the bytes restored.
    std::function<std::size_t(std::size_t i, bytes& out)> run;
};

double fastest_ns(const std::function<std::size_t()>& call) {
    double best = 1e30;
    const auto end = clock_type::now() + std::chrono::milliseconds(20);
    int calls = 0;
    do {
        const auto start = clock_type::now();
        static_cast<void>(call());
        const double ns =
            std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
        best = std::min(best, ns);
        ++calls;
    } while (calls < 3 || clock_type::now() < end);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path corpus = KERV_CORPUS_DIR;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--corpus=")) {
            corpus = arg.substr(9);
        } else if (arg.starts_with("--rounds=") && std::atoi(arg.c_str() + 9) > 0) {
            rounds = std::atoi(arg.c_str() + 9);
        } else {
            std::fprintf(stderr, "usage: kerv_stream_bench [--corpus=DIR] [--rounds=N]\n");
            return 2;
        }
    }
    const std::filesystem::path expected = corpus / "expected";
    if (!std::filesystem::is_directory(expected)) {
        std::fprintf(stderr, "kerv_stream_bench: no compressed files in %s\n", expected.c_str());
        return 1;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(expected)) {
        names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<bytes> files;
    std::vector<bytes> originals;
    for (const std::string& name : names) {
        files.push_back(read_file(expected / (name + ".cmp")));
        bytes original = read_file(corpus / name);
        original.resize(original.size() / 8 * 8);
        originals.push_back(std::move(original));
    }

    std::vector<way> ways = {
        {"unpack",
         [&](std::size_t i, bytes& out) {
             std::size_t written = 0;
             return kerv_unpack(files[i].data(), files[i].size(), out.data(), out.size(),
                                &written) == KERV_OK
                        ? written
                        : 0;
         }},
        {"stream 64K",
         [&](std::size_t i, bytes& out) {
             return stream_decode(files[i], files[i].size(), 65536, out);
         }},
        {"stream 64K/64K",
         [&](std::size_t i, bytes& out) { return stream_decode(files[i], 65536, 65536, out); }},
        {"stream 4K/512",
         [&](std::size_t i, bytes& out) { return stream_decode(files[i], 512, 4096, out); }},
        {"stream 1/1",
         [&](std::size_t i, bytes& out) { return stream_decode(files[i], 1, 1, out); }},
    };
#if KERV_HAVE_ZSTD
    std::vector<bytes> zstd_files;
    for (const bytes& original : originals) {
        bytes z(ZSTD_compressBound(original.size()));
        z.resize(ZSTD_compress(z.data(), z.size(), original.data(), original.size(), 3));
        zstd_files.push_back(std::move(z));
    }
    ZSTD_DCtx* const dctx = ZSTD_createDCtx();
    ZSTD_DStream* const dstream = ZSTD_createDStream();
    ways.push_back({"zstd -d", [&](std::size_t i, bytes& out) {
                        const std::size_t n =
                            ZSTD_decompressDCtx(dctx, out.data(), out.size(), zstd_files[i].data(),
                                                zstd_files[i].size());
                        return ZSTD_isError(n) ? 0 : n;
                    }});
    ways.push_back({"zstd -d 64K", [&](std::size_t i, bytes& out) {
                        ZSTD_initDStream(dstream);
                        ZSTD_inBuffer in{zstd_files[i].data(), zstd_files[i].size(), 0};
                        std::size_t done = 0;
                        for (;;) {
                            ZSTD_outBuffer room{out.data() + done,
                                                std::min<std::size_t>(65536, out.size() - done), 0};
                            const std::size_t left = ZSTD_decompressStream(dstream, &room, &in);
                            done += room.pos;
                            if (ZSTD_isError(left)) {
                                return std::size_t{0};
                            }
                            if (left == 0 || room.size == 0) {
                                return done;
                            }
                        }
                    }});
#else
    std::fprintf(stderr, "kerv_stream_bench: built without libzstd (libzstd-dev): zstd left out\n");
#endif

    // Every way restores every file before anything is timed.
    std::vector<bytes> outs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        outs.emplace_back(originals[i].size());
        for (const way& w : ways) {
            std::fill(outs[i].begin(), outs[i].end(), 0);
            if (w.run(i, outs[i]) != originals[i].size() || outs[i] != originals[i]) {
                std::fprintf(stderr, "kerv_stream_bench: %s does not restore %s\n", w.name,
                             names[i].c_str());
                return 1;
            }
        }
    }
    std::vector<std::vector<std::vector<double>>> mbs(
        files.size(), std::vector<std::vector<double>>(ways.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            for (std::size_t w = 0; w < ways.size(); ++w) {
                const double ns = fastest_ns([&] { return ways[w].run(i, outs[i]); });
                mbs[i][w].push_back(static_cast<double>(originals[i].size()) * 1e3 / ns);
            }
        }
    }
    std::printf("| file | bytes |");
    for (const way& w : ways) {
        std::printf(" %s MB/s |", w.name);
    }
    std::printf(" stream 64K / unpack |\n|---|---:|");
    for (std::size_t w = 0; w <= ways.size(); ++w) {
        std::printf("---:|");
    }
    std::printf("\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<double> medians;
        for (auto& samples : mbs[i]) {
            std::sort(samples.begin(), samples.end());
            medians.push_back(samples[samples.size() / 2]);
        }
        std::printf("| %s | %zu |", names[i].c_str(), originals[i].size());
        for (const double m : medians) {
            std::printf(" %.0f |", m);
        }
        std::printf(" %.2f |\n", medians[1] / medians[0]);
    }
#if KERV_HAVE_ZSTD
    ZSTD_freeDCtx(dctx);
    ZSTD_freeDStream(dstream);
#endif
    return 0;
}
