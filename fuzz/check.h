// What a fuzz target does when a property fails: say which one and where,
// then abort, so that libFuzzer saves the input and the replay test fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace kerv::fuzz {

inline void require(bool holds, const char* property,
                    std::source_location where = std::source_location::current()) {
    if (!holds) {
        std::fprintf(stderr, "%s:%u: property failed: %s\n", where.file_name(),
                     static_cast<unsigned>(where.line()), property);
        std::abort();
    }
}

}  // namespace kerv::fuzz
