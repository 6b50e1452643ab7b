// The encoder on several threads: the calling thread and helpers parse
// pieces of the data at once, and the calling thread stitches the groups
// from them (threaded.cpp tells how). The groups are those of
// compress_sequential.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kerv {

class helper_threads;

// Who helps a threaded parse, and how it is cut up.
struct threaded_plan {
    std::uint32_t piece_len;  // At least 1.
    unsigned helpers;         // Threads besides the calling one; no more than there are pieces.
    // Helpers come from here, or else `helpers` threads are started for the
    // call and joined before it returns. Threads that are yet to be made (for
    // the call, or a pool's before its first use) are asked for once the data
    // parsed so far shows that the rest would take the calling thread longer
    // than `alone_for` (at once for zero); a pool's running threads at once.
    helper_threads* pool;
    std::chrono::microseconds alone_for;
    // Threads started for the call take the calling thread's CPU out of
    // their affinity mask as they start (thread_caps.h says where).
    bool keep_off_caller = false;
};

// compress_sequential's contract and groups, on the calling thread and the
// helpers of `plan`. The calling thread never waits for a helper's parse: a
// piece not finished when it gets there it parses itself. Returns once no
// helper works for it any more. Throws std::bad_alloc only; helpers that
// cannot be had, or run out of memory, leave their share to the others.
std::uint32_t compress_threaded(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                                std::vector<std::uint8_t>& groups, const threaded_plan& plan);

}  // namespace kerv
