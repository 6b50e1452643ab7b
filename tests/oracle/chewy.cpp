/*
 * Brute-force search for the lowest window index at which a whole run recurs.
 */
#include "tests/oracle/exhaustive.h"

#include "format/format.h"

namespace kerv {

std::uint32_t chewy(const std::uint8_t* lookahead, std::uint32_t lookahead_len,
                    const std::uint8_t* window, std::uint32_t window_len) {
    for (std::uint32_t i = 0; i < window_len; ++i) {
        std::uint32_t k = 0;
        while (k < lookahead_len && window[i + k] == lookahead[k]) {
            ++k;
        }
        // Scanning upward returns the oldest source: "ab" in "abab" gives 0, not 2.
        if (k == lookahead_len) {
            return i;
        }
    }
    return NO_MATCH;
}

}  // namespace kerv
