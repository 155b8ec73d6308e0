#include "allocator.h"

#include <cstdint>
#include <cstdlib> // defines __GLIBC__ when glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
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

void prefaultLargeBuffer(void *data, std::size_t bytes)
{
#if defined(__linux__)
    if (!data || bytes == 0)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const std::uintptr_t hugeBegin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t hugeEnd = (start + bytes) & ~(kHugePage - 1);
    if (hugeEnd > hugeBegin)
        madvise(reinterpret_cast<void *>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    // Linux 5.14 and later; an older kernel refuses it and the pages fault in on first write as before.
    constexpr std::uintptr_t kPage = 4096;
    const std::uintptr_t begin = start & ~(kPage - 1);
    const std::uintptr_t end = (start + bytes + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace ombrix
