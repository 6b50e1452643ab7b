/*
 * Measures an open stream by seeking to its end, then seeks back to the caller's position.
 */
#include "format/format.h"

#include <limits>

namespace kerv {

std::uint32_t filesize(std::FILE* stream) {
    constexpr std::uint32_t unmeasurable = std::numeric_limits<std::uint32_t>::max();
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) {
        return unmeasurable;
    }
    const long end = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    // A length equal to the maximum is refused too, so that value only ever means failure.
    if (end < 0 || static_cast<unsigned long>(end) >= unmeasurable) {
        return unmeasurable;
    }
    return static_cast<std::uint32_t>(end);
}

}  // namespace kerv
