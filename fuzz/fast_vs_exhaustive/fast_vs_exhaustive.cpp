// The fast encoder against the reference walk, on inputs up to 8 KB (the
// walk's cost per byte is the whole window times every length, so larger
// inputs would leave the fuzzer nearly idle). Both must write the same group
// data and stop at the same position, the end of the position space.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/search.h"
#include "format/format.h"
#include "fuzz/check.h"
#include "tests/oracle/exhaustive.h"

using kerv::fuzz::require;

namespace {

constexpr std::size_t MAX_FUZZ_INPUT = 8 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min(size, MAX_FUZZ_INPUT);
    // Exactly as long as the position space, so a read past it is caught.
    std::vector<std::uint8_t> space(kerv::PREFIX_LEN + size, 0);
    std::copy(data, data + size, space.begin() + kerv::PREFIX_LEN);

    std::vector<std::uint8_t> fast;
    std::vector<std::uint8_t> reference;
    const std::uint32_t fast_end = kerv::compress(space, kerv::PREFIX_LEN, fast);
    const std::uint32_t reference_end =
        kerv::compress_exhaustive(space, kerv::PREFIX_LEN, reference);
    require(fast_end == space.size(), "compress stops at the end of the position space");
    require(reference_end == fast_end, "both encoders stop at the same position");
    require(fast == reference, "both encoders write the same group data");
    return 0;
}
