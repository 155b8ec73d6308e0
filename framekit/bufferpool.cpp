/*
 * Hands out frame buffers and takes one again once its use count shows that the pool's own
 * reference is the only one left.
 */
#include "bufferpool.h"

#include "allocator.h"

#include <algorithm>
#include <atomic>

namespace framekit {

std::shared_ptr<std::byte[]> BufferPool::take(std::size_t bytes)
{
    const auto isFree = [](const Buffer &b) { return b.memory.use_count() == 1; };
    for (const Buffer &b : m_buffers)
        if (b.bytes >= bytes && isFree(b)) {
            // Orders the last holder's reads of the earlier frame before the new frame's writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            // The returned copy raises the count to 2, which is what marks the buffer as taken.
            return b.memory;
        }
    std::shared_ptr<std::byte[]> fresh(new std::byte[std::max<std::size_t>(bytes, 1)]);
    ombrix::prefaultLargeBuffer(fresh.get(), bytes);
    if (const auto small = std::find_if(m_buffers.begin(), m_buffers.end(), isFree); small != m_buffers.end())
        *small = Buffer{fresh, bytes};
    else if (m_buffers.size() < m_kept)
        m_buffers.push_back(Buffer{fresh, bytes});
    return fresh;
}

} // namespace framekit
