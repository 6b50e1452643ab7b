// Times kerv::unpack on compressed files, one thread: for each file the
// fastest of CALLS calls, in MB/s of restored bytes. bench/probes/decoder_history.sh
// builds it against the decoder of several commits and runs the builds in
// interleaved rounds.
//   unpack_timer CALLS FILE.cmp...
// The file and the output each start 16 bytes into a page, as large heap
// blocks do, so that every build sees the same alignment.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

// The C++ interface moved to kerv.hpp; older commits, which
// decoder_history.sh also builds this against, have it in kerv.h.
#if __has_include("kerv/kerv.hpp")
#include "kerv/kerv.hpp"
#else
#include "kerv/kerv.h"
#endif

namespace {

constexpr std::size_t PAGE = 4096;
constexpr std::size_t OFFSET = 16;

struct page_buffer {
    explicit page_buffer(std::size_t size)
        : block(static_cast<std::uint8_t*>(
              std::aligned_alloc(PAGE, (size + OFFSET) / PAGE * PAGE + PAGE))) {}
    ~page_buffer() { std::free(block); }
    page_buffer(const page_buffer&) = delete;
    page_buffer& operator=(const page_buffer&) = delete;
    std::uint8_t* data() const { return block + OFFSET; }
    std::uint8_t* block;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: unpack_timer CALLS FILE.cmp...\n");
        return 2;
    }
    const int calls = std::atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        kerv::header_info info{};
        if (!in.is_open() || !kerv::read_header(bytes, info)) {
            std::fprintf(stderr, "unpack_timer: %s is not a compressed file\n", argv[i]);
            return 1;
        }
        const page_buffer file(bytes.size());
        const page_buffer out(info.orig_size);
        std::memcpy(file.data(), bytes.data(), bytes.size());
        double fastest = 0;
        for (int call = 0; call < calls; ++call) {
            std::size_t written = 0;
            const auto start = std::chrono::steady_clock::now();
            const auto status =
                kerv::unpack({file.data(), bytes.size()}, {out.data(), info.orig_size}, written);
            const std::chrono::duration<double, std::nano> ns =
                std::chrono::steady_clock::now() - start;
            if (status != kerv::unpack_status::ok) {
                std::fprintf(stderr, "unpack_timer: %s does not unpack\n", argv[i]);
                return 1;
            }
            fastest = call == 0 || ns.count() < fastest ? ns.count() : fastest;
        }
        std::printf("%s %.0f\n", argv[i], info.orig_size / fastest * 1e3);
    }
    return 0;
}
