/*
 * Replays a threaded parse on one thread: chosen pieces are parsed ahead into the crew, then
 * stitch joins everything into the groups.
 */
#include "tests/oracle/premade.h"

#include <algorithm>

#include "encode/crew.h"
#include "encode/group_writer.h"
#include "encode/search.h"

namespace kerv {

std::uint32_t compress_premade(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                               std::vector<std::uint8_t>& groups, std::uint32_t piece_len,
                               const std::function<bool(std::uint32_t)>& premade) {
    // Past this return, end - start is at least 1 and cannot wrap.
    if (start >= end) {
        return compress_sequential(data, end, start, groups);
    }
    crew c(data, end, start, std::max<std::uint32_t>(piece_len, 1));
    {
        // Reused from piece to piece, and gone before stitching starts with its own scratch.
        parse_scratch own;
        std::vector<std::uint8_t> copy;
        for (std::uint32_t k = 0; k < c.count; ++k) {
            if (premade(k)) {
                c.expect_copy();
                parse_piece(c, k, own, copy);
            }
        }
    }
    parse_scratch scratch;
    scratch.start(data, end, start);
    group_writer writer(groups, end - start);
    return stitch(c, scratch, writer, 0, start);
}

}  // namespace kerv
