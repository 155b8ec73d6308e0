// Memory for frame after frame of a reader. Reading each frame into fresh memory faults in and clears new pages
// for every frame, which on the machines this runs on costs as much as decoding it; so a buffer that no array
// holds any more is taken again for a later frame.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace framekit {

class BufferPool
{
public:
    // Keeps at most `kept` buffers: a reader's frames in flight.
    explicit BufferPool(std::size_t kept = 4) : m_kept(kept) {}

    // A buffer of at least `bytes`: a kept one that only the pool holds, else a new one, kept in place of a free
    // one too small or while fewer than `kept` are. Not thread-safe: one caller at a time; the arrays that hold
    // the buffers may be dropped on any thread.
    std::shared_ptr<std::byte[]> take(std::size_t bytes);

private:
    struct Buffer
    {
        std::shared_ptr<std::byte[]> memory;
        std::size_t bytes = 0;
    };
    std::vector<Buffer> m_buffers;
    std::size_t m_kept;
};

} // namespace framekit
