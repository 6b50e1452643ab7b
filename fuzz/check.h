// What a fuzz target does when a property fails: name it, then abort, so
// that libFuzzer saves the input and the replay test fails. Each property's
// text is unique, which locates it without a line number.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kerv::fuzz {

inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property failed: %s\n", property);
        std::abort();
    }
}

}  // namespace kerv::fuzz
