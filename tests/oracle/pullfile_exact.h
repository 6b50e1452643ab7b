// The decoder's oracle: pullfile's contract (decode/pullfile.h), decoding
// slot by slot with copyref and no shortcut, written apart from the loops it
// checks. Built into kerv_testing, never into the shipped library.
#pragma once

#include <cstdint>
#include <span>

#include "kerv/kerv.hpp"

namespace kerv {

// The same contract and the same bytes as pullfile.
unpack_status pullfile_exact(std::span<const std::uint8_t> file, std::uint32_t start,
                             std::uint32_t packed_size, std::uint32_t orig_size,
                             std::span<std::uint8_t> out) noexcept;

}  // namespace kerv
