#include "allocationprobe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_active{false};
std::atomic<std::size_t> g_largest{0};

} // namespace

AllocationProbe::AllocationProbe()
{
    g_largest = 0;
    g_active = true;
}

AllocationProbe::~AllocationProbe()
{
    g_active = false;
}

std::size_t AllocationProbe::largest() const
{
    return g_largest;
}

// The replaceable allocation functions; new[] and the sized and nothrow forms all end up here.
void *operator new(std::size_t size)
{
    if (g_active) {
        std::size_t seen = g_largest;
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
