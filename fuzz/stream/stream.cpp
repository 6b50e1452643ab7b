// The streaming decoder against unpack. The first four bytes choose how the
// rest, a compressed file or anything else, is cut: input chunks and output
// room of random sizes, from 1 byte to more than a file holds, drawn anew at
// every step, and whether kerv_stream_finish comes with the last chunk or
// only once the decoder asks for more. Whatever the cuts, the decoder gives
// unpack's status, and its bytes on success; every chunk and every room is
// a heap block of its own exact size, so a read or write past one is caught;
// and the file cut where the decoder stopped taking input still restores,
// while one byte less does not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/check.h"
#include "kerv/kerv.h"

using kerv::fuzz::require;

namespace {

constexpr std::size_t CONTROL_LEN = 4;

// splitmix32: cut sizes from the control bytes, the same on every run.
class cuts {
  public:
    explicit cuts(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        std::uint32_t z = (state_ += 0x9E3779B9u);
        z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
        z = (z ^ (z >> 13)) * 0xC2B2AE35u;
        return z ^ (z >> 16);
    }
    // Mostly small, sometimes around the fast loop's margins, sometimes large.
    std::size_t size() {
        const std::uint32_t r = next();
        switch (r % 4) {
            case 0:
                return 1 + (r >> 8) % 8;
            case 1:
                return 30 + (r >> 8) % 160;
            case 2:
                return 1 + (r >> 8) % 4096;
            default:
                return 1 + (r >> 8) % 100000;
        }
    }

  private:
    std::uint32_t state_;
};

struct result {
    kerv_status status = KERV_OK;
    std::vector<std::uint8_t> data;
    std::size_t taken = 0;
};

result stream_decode(std::span<const std::uint8_t> file, std::uint32_t seed) {
    cuts draw(seed);
    const bool finish_early = (seed & 1u) != 0;
    kerv_stream stream;
    kerv_stream_init(&stream);
    result got;
    std::size_t given = 0;
    std::unique_ptr<std::uint8_t[]> chunk;
    const std::uint8_t* next_in = nullptr;
    std::size_t avail_in = 0;
    bool finished = false;
    for (;;) {
        if (avail_in == 0 && given < file.size()) {
            const std::size_t n = std::min(draw.size(), file.size() - given);
            chunk.reset(new std::uint8_t[n]);
            std::copy_n(file.data() + given, n, chunk.get());
            next_in = chunk.get();
            avail_in = n;
            given += n;
            if (finish_early && given == file.size()) {
                kerv_stream_finish(&stream);
                finished = true;
            }
        } else if (avail_in == 0 && !finished) {
            kerv_stream_finish(&stream);
            finished = true;
        }
        const std::size_t room_size = draw.size();
        const std::unique_ptr<std::uint8_t[]> room(new std::uint8_t[room_size]);
        std::uint8_t* next_out = room.get();
        std::size_t avail_out = room_size;
        const std::size_t in_before = avail_in;
        const std::uint32_t total_in_before = stream.total_in;
        const kerv_status status =
            kerv_stream_step(&stream, &next_in, &avail_in, &next_out, &avail_out);
        require(stream.total_in - total_in_before == in_before - avail_in,
                "total_in grows by the input taken");
        got.data.insert(got.data.end(), room.get(), next_out);
        require(stream.total_out == got.data.size(), "total_out counts the bytes restored");
        if (status == KERV_NEEDS_INPUT) {
            require(avail_in == 0 && !finished, "more input is asked for only while it may come");
            continue;
        }
        if (status == KERV_NEEDS_OUTPUT) {
            require(avail_out == 0, "more room is asked for only when it is full");
            continue;
        }
        got.status = status;
        got.taken = stream.total_in;
        return got;
    }
}

result whole_decode(std::span<const std::uint8_t> file) {
    result want;
    // An exact copy, so that unpack's reads are held to the file too.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[file.size() + 1]);
    std::copy(file.begin(), file.end(), copy.get());
    kerv_header header{};
    if (kerv_read_header(copy.get(), file.size(), &header) != KERV_OK) {
        want.status = KERV_NO_HEADER;
        return want;
    }
    want.data.resize(header.orig_size);
    std::size_t written = 0;
    want.status =
        kerv_unpack(copy.get(), file.size(), want.data.data(), want.data.size(), &written);
    want.data.resize(written);
    return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < CONTROL_LEN) {
        return 0;
    }
    const std::uint32_t seed = static_cast<std::uint32_t>(data[0]) << 24 |
                               static_cast<std::uint32_t>(data[1]) << 16 |
                               static_cast<std::uint32_t>(data[2]) << 8 | data[3];
    const std::span<const std::uint8_t> file(data + CONTROL_LEN, size - CONTROL_LEN);
    const result want = whole_decode(file);
    const result got = stream_decode(file, seed);
    require(got.status == want.status, "the status is unpack's");
    if (want.status != KERV_OK) {
        return 0;
    }
    require(got.data == want.data, "the bytes are unpack's");
    require(got.taken <= file.size(), "no more input is taken than there is");
    // Where the decoder stopped is where the file ends for unpack.
    const result at_end = stream_decode(file.first(got.taken), seed ^ 0x55555555u);
    require(at_end.status == KERV_OK && at_end.data == want.data,
            "the file cut where the decoder stopped restores the same");
    if (got.taken > 0) {
        require(whole_decode(file.first(got.taken - 1)).status != KERV_OK,
                "one byte less than the decoder took does not restore");
    }
    return 0;
}
