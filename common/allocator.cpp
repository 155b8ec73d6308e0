#include "allocator.h"

#include <cstdlib> // defines __GLIBC__ when glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ombrix {

void tuneAllocatorForLargeBuffers()
{
#if defined(__GLIBC__)
    // Serve every block from the heap (glibc falls back to mapping memory only if the heap cannot
    // grow), and only give memory back when more than 1 GiB sits free at its top.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

} // namespace ombrix
