// kerv beside zstd (-1, -3) and lz4 (default, HC 9), in one process, on one
// thread: MB/s of compressing and unpacking and the size ratios, over the
// corpus, the files of the second corpus folder (corpus-real: pieces of the
// files a machine holds), 524,287 zero bytes and 409,600 random bytes.
//   kerv_peers [--corpus=DIR] [--real-corpus=DIR] [--rounds=N] [--mean]
// Every round times each codec once on each input, codec after codec, so that
// a change in the machine's load falls on all of them alike; each figure is the
// median over the rounds. A measurement repeats its call until it has run for
// about TARGET_NS, with a count fixed in a first round that is not counted, and
// keeps its fastest call (as lzbench does: on a shared machine a call that was
// preempted or shared its core says nothing of the codec), or with --mean the
// mean of its calls.
// Every codec's output is checked to restore its input before anything is
// timed. A peer whose library was missing at build time is left out with a
// line on standard error.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus_files.h"
#include "encode/search.h"
#include "format/format.h"
#include "kerv/kerv.hpp"

#if KERV_HAVE_ZSTD
#include <zstd.h>
#endif
#if KERV_HAVE_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr const char* CORPUS[] = {
    "alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",     "html_x_4",
    "kppkn.gtb",   "lcet10.txt",   "paper-100k.pdf", "plrabn12.txt",  "urls.10K",
};
// The largest input the header can describe, all of one byte value.
constexpr std::size_t ZEROS_LEN = kerv::SIZE_LIMIT - 1;
// Random bytes grow by a ninth when packed, so the largest random input the
// header can describe is about 466,000 bytes.
constexpr std::size_t RANDOM_LEN = 409600;
constexpr double TARGET_NS = 4e6;
constexpr int DEFAULT_ROUNDS = 15;

struct input {
    std::string name;
    bytes data;
};

// One codec: compress appends into `out` (cleared first) and returns false on
// failure; decompress fills `out`, sized to the original, from `packed`.
struct codec {
    const char* name;
    std::function<bool(const bytes& data, bytes& out)> compress;
    std::function<bool(const bytes& packed, bytes& out)> decompress;
};

// The fast encoder on the calling thread alone, over a position space built
// once per input as pack builds it; the header and padding (a few bytes) are
// left out of the timing, not out of the ratio.
struct kerv_encoder {
    const bytes* source = nullptr;
    bytes space;
    std::uint32_t end = 0;

    void prepare(const bytes& data) {
        if (source == &data) {
            return;
        }
        source = &data;
        space.assign(kerv::PREFIX_LEN, 0);
        space.insert(space.end(), data.begin(), data.end());
        end = static_cast<std::uint32_t>(space.size());
        space.resize(space.size() + kerv::COMPRESS_SLACK);
    }
};

std::vector<codec> codecs() {
    std::vector<codec> list;
    auto encoder = std::make_shared<kerv_encoder>();
    list.push_back({"kerv",
                    [encoder](const bytes& data, bytes& out) {
                        encoder->prepare(data);
                        out.clear();
                        kerv::compress_sequential(encoder->space.data(), encoder->end,
                                                  kerv::PREFIX_LEN, out);
                        return true;
                    },
                    [](const bytes& packed, bytes& out) {
                        std::size_t written = 0;
                        return kerv::unpack(packed, out, written) == kerv::unpack_status::ok;
                    }});
#if KERV_HAVE_ZSTD
    for (const int level : {1, 3}) {
        auto cctx = std::shared_ptr<ZSTD_CCtx>(ZSTD_createCCtx(), ZSTD_freeCCtx);
        auto dctx = std::shared_ptr<ZSTD_DCtx>(ZSTD_createDCtx(), ZSTD_freeDCtx);
        list.push_back({level == 1 ? "zstd -1" : "zstd -3",
                        [cctx, level](const bytes& data, bytes& out) {
                            out.resize(ZSTD_compressBound(data.size()));
                            const std::size_t n =
                                ZSTD_compressCCtx(cctx.get(), out.data(), out.size(), data.data(),
                                                  data.size(), level);
                            out.resize(ZSTD_isError(n) ? 0 : n);
                            return !ZSTD_isError(n);
                        },
                        [dctx](const bytes& packed, bytes& out) {
                            const std::size_t n = ZSTD_decompressDCtx(
                                dctx.get(), out.data(), out.size(), packed.data(), packed.size());
                            return !ZSTD_isError(n) && n == out.size();
                        }});
    }
#else
    std::fprintf(stderr, "kerv_peers: built without libzstd (libzstd-dev): zstd left out\n");
#endif
#if KERV_HAVE_LZ4
    const auto lz4_decompress = [](const bytes& packed, bytes& out) {
        const int n = LZ4_decompress_safe(
            reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(packed.size()), static_cast<int>(out.size()));
        return n >= 0 && static_cast<std::size_t>(n) == out.size();
    };
    list.push_back(
        {"lz4",
         [](const bytes& data, bytes& out) {
             out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
             const int n = LZ4_compress_default(
                 reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                 static_cast<int>(data.size()), static_cast<int>(out.size()));
             out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
             return n > 0;
         },
         lz4_decompress});
    auto hc_state = std::make_shared<bytes>(static_cast<std::size_t>(LZ4_sizeofStateHC()));
    list.push_back(
        {"lz4 HC 9",
         [hc_state](const bytes& data, bytes& out) {
             out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
             const int n = LZ4_compress_HC_extStateHC(
                 hc_state->data(), reinterpret_cast<const char*>(data.data()),
                 reinterpret_cast<char*>(out.data()), static_cast<int>(data.size()),
                 static_cast<int>(out.size()), 9);
             out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
             return n > 0;
         },
         lz4_decompress});
#else
    std::fprintf(stderr, "kerv_peers: built without liblz4 (liblz4-dev): lz4 left out\n");
#endif
    return list;
}

std::optional<bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<input> inputs(const std::string& corpus, const std::string& real_corpus) {
    std::vector<input> list;
    const auto add = [&list](const std::string& folder, const std::string& name) {
        const std::string path = folder + "/" + name;
        std::optional<bytes> data = read_file(path);
        if (!data) {
            std::fprintf(stderr, "kerv_peers: %s missing, skipped\n", path.c_str());
        } else if (data->size() >= kerv::SIZE_LIMIT) {
            std::fprintf(stderr,
                         "kerv_peers: %s (%zu bytes) is beyond the format's limit, skipped\n",
                         path.c_str(), data->size());
        } else {
            list.push_back({name, std::move(*data)});
        }
    };
    for (const char* name : CORPUS) {
        add(corpus, name);
    }
    for (const std::string& name : kerv::bench::real_corpus_names(real_corpus, "kerv_peers")) {
        add(real_corpus, name);
    }
    list.push_back({"524,287 zero bytes", bytes(ZEROS_LEN, 0)});
    bytes noise(RANDOM_LEN);
    std::mt19937 random(20261221);
    std::generate(noise.begin(), noise.end(),
                  [&random] { return static_cast<std::uint8_t>(random()); });
    list.push_back({"409,600 random bytes", std::move(noise)});
    return list;
}

// Everything timed for one codec on one input.
struct cell {
    bytes packed;               // What compress wrote; what decompress reads.
    bytes restored;             // decompress's output, sized to the input.
    std::size_t file_size = 0;  // The compressed size that counts for the ratio.
    int compress_calls = 1;
    int decompress_calls = 1;
    std::vector<double> compress_mbs, decompress_mbs;
};

// Nanoseconds of one call: the fastest of `calls` calls, or their mean.
template <typename Call>
double time_ns(int calls, bool mean, Call&& call) {
    double fastest = 0;
    const auto first = std::chrono::steady_clock::now();
    auto start = first;
    for (int i = 0; i < calls; ++i) {
        call();
        const auto stop = std::chrono::steady_clock::now();
        const auto ns = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
        fastest = i == 0 || ns < fastest ? ns : fastest;
        start = stop;
    }
    if (mean) {
        return static_cast<double>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(start - first).count()) /
               calls;
    }
    return fastest;
}

int calls_for(double one_call_ns) {
    return std::max(1, static_cast<int>(TARGET_NS / std::max(one_call_ns, 1.0)));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string grouped(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            out.push_back(',');
        }
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = KERV_CORPUS_DIR;
    std::string real_corpus = KERV_CORPUS_REAL_DIR;
    int rounds = DEFAULT_ROUNDS;
    bool mean = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
            corpus = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--real-corpus=", 14) == 0) {
            real_corpus = argv[i] + 14;
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0 && std::atoi(argv[i] + 9) > 0) {
            rounds = std::atoi(argv[i] + 9);
        } else if (std::strcmp(argv[i], "--mean") == 0) {
            mean = true;
        } else {
            std::fprintf(stderr,
                         "usage: kerv_peers [--corpus=DIR] [--real-corpus=DIR] [--rounds=N] "
                         "[--mean]\n");
            return 2;
        }
    }
    const std::vector<input> data = inputs(corpus, real_corpus);
    std::vector<codec> list = codecs();
    std::vector<std::vector<cell>> cells(data.size(), std::vector<cell>(list.size()));

    // Checked once, and the call counts set, before any round counts.
    for (std::size_t d = 0; d < data.size(); ++d) {
        for (std::size_t c = 0; c < list.size(); ++c) {
            cell& x = cells[d][c];
            const double ns = time_ns(1, true, [&] { list[c].compress(data[d].data, x.packed); });
            if (!list[c].compress(data[d].data, x.packed)) {
                std::fprintf(stderr, "kerv_peers: %s failed to compress %s\n", list[c].name,
                             data[d].name.c_str());
                return 1;
            }
            x.compress_calls = calls_for(ns);
            x.file_size = x.packed.size();
            if (c == 0) {
                // The whole file, header and padding included, is what unpack reads.
                bytes file;
                if (kerv::pack(data[d].data, file) != kerv::pack_status::ok) {
                    std::fprintf(stderr, "kerv_peers: pack refused %s\n", data[d].name.c_str());
                    return 1;
                }
                x.packed = std::move(file);
                x.file_size = x.packed.size();
            }
            // kerv restores whole 8-byte units; the peers restore everything.
            const std::size_t size = data[d].data.size();
            x.restored.assign(c == 0 ? size / kerv::UNIT_LEN * kerv::UNIT_LEN : size, 0xA5);
            const double dns = time_ns(1, true, [&] { list[c].decompress(x.packed, x.restored); });
            if (!list[c].decompress(x.packed, x.restored) ||
                !std::equal(x.restored.begin(), x.restored.end(), data[d].data.begin())) {
                std::fprintf(stderr, "kerv_peers: %s did not restore %s\n", list[c].name,
                             data[d].name.c_str());
                return 1;
            }
            x.decompress_calls = calls_for(dns);
        }
    }

    bytes scratch;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t d = 0; d < data.size(); ++d) {
            const double mb = static_cast<double>(data[d].data.size()) / 1e6;
            for (std::size_t c = 0; c < list.size(); ++c) {
                cell& x = cells[d][c];
                const double restored_mb = static_cast<double>(x.restored.size()) / 1e6;
                const double ns = time_ns(x.compress_calls, mean,
                                          [&] { list[c].compress(data[d].data, scratch); });
                x.compress_mbs.push_back(mb / (ns / 1e9));
                const double dns = time_ns(x.decompress_calls, mean,
                                           [&] { list[c].decompress(x.packed, x.restored); });
                x.decompress_mbs.push_back(restored_mb / (dns / 1e9));
            }
        }
    }

    const auto header = [&list](const char* title, const char* last) {
        std::printf("\n| %s |", title);
        for (const codec& c : list) {
            std::printf(" %s |", c.name);
        }
        std::printf("%s\n|---|", last);
        for (std::size_t c = 0; c < list.size(); ++c) {
            std::printf("---:|");
        }
        std::printf("%s\n", last[0] != '\0' ? "---:|" : "");
    };
    const std::size_t zstd3 = [&list] {
        for (std::size_t c = 0; c < list.size(); ++c) {
            if (std::strcmp(list[c].name, "zstd -3") == 0) {
                return c;
            }
        }
        return std::size_t{0};
    }();
    const bool with_ratio = zstd3 != 0;
    for (const bool unpacking : {false, true}) {
        header(unpacking ? "unpack MB/s" : "compress MB/s", with_ratio ? " kerv / zstd -3 |" : "");
        for (std::size_t d = 0; d < data.size(); ++d) {
            std::printf("| %s |", data[d].name.c_str());
            for (std::size_t c = 0; c < list.size(); ++c) {
                const cell& x = cells[d][c];
                std::printf(" %.0f |", median(unpacking ? x.decompress_mbs : x.compress_mbs));
            }
            if (with_ratio) {
                const auto& k = unpacking ? cells[d][0].decompress_mbs : cells[d][0].compress_mbs;
                const auto& z =
                    unpacking ? cells[d][zstd3].decompress_mbs : cells[d][zstd3].compress_mbs;
                std::printf(" %.2f |", median(k) / median(z));
            }
            std::printf("\n");
        }
    }
    header("size ratio (input / compressed)", " bytes |");
    for (std::size_t d = 0; d < data.size(); ++d) {
        std::printf("| %s |", data[d].name.c_str());
        for (std::size_t c = 0; c < list.size(); ++c) {
            std::printf(" %.3f |", static_cast<double>(data[d].data.size()) /
                                       static_cast<double>(cells[d][c].file_size));
        }
        std::printf(" %s |\n", grouped(data[d].data.size()).c_str());
    }
    std::printf(
        "\nMedians of %d interleaved rounds (each the %s), one thread; kerv compress "
        "is the fast encoder alone, its size the whole file.\n",
        rounds, mean ? "mean of its calls" : "fastest of its calls");
    return 0;
}
