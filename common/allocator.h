// Allocator settings for a process that handles detector-sized buffers again and again.
#pragma once

#include <cstddef>
#include <vector>

namespace ombrix {

// Keeps large freed blocks in the heap for reuse instead of returning them to the system. By default
// glibc maps every block of 32 MB or more afresh and unmaps it on release, so each decoded frame pays
// for faulting in new pages, which on the machines this runs on costs more than decoding it. Call once
// at start-up, before the first large allocation.
void tuneAllocatorForLargeBuffers();

// Prepares memory that is about to be written for the first time: asks the kernel to back the whole 2 MiB pages
// inside [data, data + bytes) with transparent huge pages, then faults the whole range in with one call (Linux;
// nothing elsewhere, and nothing changes when the kernel declines). Faulting a detector-sized buffer in 4 KiB at a
// time, on first write, costs about ten times as much as filling it.
void prefaultLargeBuffer(void *data, std::size_t bytes);

// A vector of n zeros whose memory was prepared by prefaultLargeBuffer before it was first touched.
template <class T> std::vector<T> hugePageVector(std::size_t n)
{
    std::vector<T> v;
    v.reserve(n);
    prefaultLargeBuffer(v.data(), n * sizeof(T));
    v.resize(n);
    return v;
}

} // namespace ombrix
