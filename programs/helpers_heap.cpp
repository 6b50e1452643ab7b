#include "helpers_heap.h"

#include <cstdlib>  // Defines __GLIBC__ where the C library is glibc.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kerv {

void set_up_heap_for_helpers() {
#if defined(__GLIBC__)
    // Large blocks come from the heap instead of mappings of their own, the
    // heap's top is never trimmed, it grows 4 MiB at a time (address space,
    // not memory: untouched pages cost nothing), and threads share it.
    constexpr int LARGE = 16 << 20;
    constexpr int STEP = 4 << 20;
    mallopt(M_MMAP_THRESHOLD, LARGE);
    mallopt(M_TRIM_THRESHOLD, LARGE);
    mallopt(M_TOP_PAD, STEP);
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace kerv
