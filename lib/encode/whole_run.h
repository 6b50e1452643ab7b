// Packing for a program that packs one input and exits, Kervcomp: the
// library's pack_in_place, but for when threads are started for the call.
#pragma once

#include <cstdint>
#include <vector>

#include "kerv/kerv.hpp"

namespace kerv {

// pack_in_place(buffer, file, {.threads = threads}), except that helpers are
// started only once the calling thread would take WHOLE_RUN_ALONE_FOR
// (encode/thread_caps.h) alone. The file is the same.
pack_status pack_whole_run(std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& file,
                           unsigned threads);

}  // namespace kerv
