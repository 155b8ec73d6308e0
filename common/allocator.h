// Allocator settings for a process that handles detector-sized buffers again and again.
#pragma once

namespace ombrix {

// Keeps large freed blocks in the heap for reuse instead of returning them to the system. By default
// glibc maps every block of 32 MB or more afresh and unmaps it on release, so each decoded frame pays
// for faulting in new pages, which on the machines this runs on costs more than decoding it. Call once
// at start-up, before the first large allocation.
void tuneAllocatorForLargeBuffers();

} // namespace ombrix
