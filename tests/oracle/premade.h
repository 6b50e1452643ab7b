// The threaded parse's stitching made deterministic, for tests and fuzzers:
// which pieces a helper has finished is chosen, not left to the threads.
// Built into kerv_testing, never into the shipped library.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kerv {

// compress_threaded with no helper: the calling thread first parses, the way
// a helper would, every piece k (of piece_len bytes, at least 1) for which
// premade(k) holds, and then stitches, parsing the others itself as it does
// where a helper is late. Same contract and groups as compress_sequential.
std::uint32_t compress_premade(const std::uint8_t* data, std::uint32_t end, std::uint32_t start,
                               std::vector<std::uint8_t>& groups, std::uint32_t piece_len,
                               const std::function<bool(std::uint32_t)>& premade);

}  // namespace kerv
