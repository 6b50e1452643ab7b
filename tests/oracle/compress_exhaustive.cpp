/*
 * Greedy encoding by brute force: at each position the longest run found in the window becomes a
 * reference, and without one a single byte goes out as a literal. chewy does the searching and
 * group_writer takes the results in input order.
 */
#include "tests/oracle/exhaustive.h"

#include <algorithm>

#include "encode/group_writer.h"
#include "format/format.h"

namespace kerv {

std::uint32_t compress_exhaustive(std::span<const std::uint8_t> space, std::uint32_t start,
                                  std::vector<std::uint8_t>& groups) {
    const auto end = static_cast<std::uint32_t>(space.size());
    // The guard keeps the unsigned subtraction from wrapping when start is past end.
    group_writer writer(groups, start < end ? end - start : 0);
    std::uint32_t current = start;
    while (current < end) {
        const std::uint32_t lookahead_len = std::min(MAX_MATCH, end - current);
        const std::uint32_t window_len = std::min(current, MAX_BACK);
        const std::uint8_t* window = space.data() + (current - window_len);
        std::uint32_t length = lookahead_len;
        std::uint32_t index = NO_MATCH;
        // Longest first; for each length chewy answers the oldest source.
        while (length >= MIN_MATCH) {
            index = chewy(space.data() + current, length, window, window_len);
            if (index != NO_MATCH) {
                break;
            }
            --length;
        }
        // No match leaves length at MIN_MATCH - 1; near the end it can start that low.
        if (length < MIN_MATCH) {
            writer.literal(space[current]);
            current += 1;
        } else {
            writer.reference(current - window_len + index, length);
            current += length;
        }
    }
    writer.finish();
    return current;
}

}  // namespace kerv
