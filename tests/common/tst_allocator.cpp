// The allocator settings for frame-sized buffers: a freed block stays in the heap for the next frame.
#include "allocator.h"

#include <cstdlib>
#include <cstring>

#include <QTest>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

class TestAllocator : public QObject
{
    Q_OBJECT
private slots:
    void tunedAllocator_keepsFreedFramesInTheHeap()
    {
#if defined(__GLIBC__)
        ombrix::tuneAllocatorForLargeBuffers();
        const std::size_t frame = std::size_t(72) << 20; // an Eiger 16M frame of int32
        char *volatile block = static_cast<char *>(std::malloc(frame));
        QVERIFY(block != nullptr);
        std::memset(block, 1, frame);
        QVERIFY(mallinfo2().hblkhd < frame); // not a block mapped on its own
        std::free(block);
        QVERIFY(mallinfo2().fordblks >= frame); // kept, ready for the next frame
#else
        QSKIP("the allocator is tuned for glibc only");
#endif
    }
};

QTEST_APPLESS_MAIN(TestAllocator)
#include "tst_allocator.moc"
