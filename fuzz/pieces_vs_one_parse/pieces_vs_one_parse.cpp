// The encoder cut into pieces and stitched, as it runs on several threads,
// against one parse from the start. The first byte picks the piece length
// (64 to 4,144 bytes: shorter and longer than a piece's tail into the next),
// the second whether pieces are parsed first (which of them) and then
// stitched, deterministically, or raced for by three threads; the rest is
// the data.
// Each piece costs filling an index with the window behind it, so pieces are
// not made shorter, nor inputs longer than 32 KB (fuzz/run.sh).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/helper_threads.h"
#include "encode/search.h"
#include "encode/threaded.h"
#include "format/format.h"
#include "fuzz/check.h"
#include "tests/oracle/premade.h"

using kerv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint32_t piece_len = 64u + 16u * data[0];
    // Raced, or else the pieces whose bit (k mod 7) of the rest is set are
    // parsed first and the others left to the stitching thread.
    const bool raced = (data[1] & 1) != 0;
    const std::uint32_t made = data[1] >> 1;
    data += 2;
    size -= 2;
    std::vector<std::uint8_t> space(kerv::PREFIX_LEN + size + kerv::COMPRESS_SLACK, 0);
    std::copy(data, data + size, space.begin() + kerv::PREFIX_LEN);
    const auto end = static_cast<std::uint32_t>(kerv::PREFIX_LEN + size);

    std::vector<std::uint8_t> whole;
    std::vector<std::uint8_t> stitched;
    const std::uint32_t whole_end =
        kerv::compress_sequential(space.data(), end, kerv::PREFIX_LEN, whole);
    // Kept from one input to the next, as a caller's pool is.
    static kerv::helper_threads pool(2, kerv::helper_threads::start::now);
    const std::uint32_t stitched_end =
        raced ? kerv::compress_threaded(space.data(), end, kerv::PREFIX_LEN, stitched,
                                        {piece_len, 2, &pool, {}})
              : kerv::compress_premade(
                    space.data(), end, kerv::PREFIX_LEN, stitched, piece_len,
                    [made](std::uint32_t k) { return (made >> (k % 7) & 1) != 0; });
    require(whole_end == end, "one parse stops at the end of the position space");
    require(stitched_end == end, "the stitched parse stops at the end of the position space");
    require(stitched == whole, "the stitched parse writes the same group data");
    return 0;
}
