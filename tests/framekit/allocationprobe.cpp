/*
 * Replaces the global operator new so that allocations can be measured, or one chosen one made to
 * throw. Probe objects switch on shared atomics that see requests from every thread, while failure
 * objects arm thread-local counters for their own thread. Constructors arm this state, operator
 * new updates it and destructors disarm it.
 */
#include "allocationprobe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_active{false};
std::atomic<std::size_t> g_largest{0};

thread_local bool t_failing = false;
thread_local bool t_triggered = false;
thread_local std::size_t t_countdown = 0;
thread_local std::size_t t_minSize = 0;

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

AllocationFailure::AllocationFailure(std::size_t index, std::size_t minSize)
{
    t_countdown = index;
    t_minSize = minSize;
    t_triggered = false;
    t_failing = true;
}

AllocationFailure::~AllocationFailure()
{
    t_failing = false;
}

bool AllocationFailure::triggered() const
{
    return t_triggered;
}

// The replaceable allocation functions; new[] and the sized and nothrow forms all end up here.
void *operator new(std::size_t size)
{
    if (t_failing && size >= t_minSize) {
        if (t_countdown == 0) {
            // Disarms before throwing, so allocations made while the exception is handled succeed
            // again. With index 2, two matching requests take the countdown to 0 and the third
            // throws.
            t_failing = false;
            t_triggered = true;
            throw std::bad_alloc();
        }
        --t_countdown;
    }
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
