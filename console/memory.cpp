#include "console/console.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kerv::console {

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Large blocks come from the heap instead of mappings of their own, and
    // the heap's top is never trimmed: freeing either meant unmapping pages.
    constexpr int LARGE = 16 << 20;
    mallopt(M_MMAP_THRESHOLD, LARGE);
    mallopt(M_TRIM_THRESHOLD, LARGE);
#endif
}

}  // namespace kerv::console
