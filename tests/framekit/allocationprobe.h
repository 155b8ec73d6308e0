// Measures the largest single allocation made through operator new while a probe is alive, so that
// tests can show that a hostile file never gets the memory its header asks for; and makes one chosen
// allocation fail, so that tests can show that a reader survives running out of memory anywhere.
#pragma once

#include <cstddef>

class AllocationProbe
{
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe &) = delete;
    AllocationProbe &operator=(const AllocationProbe &) = delete;

    std::size_t largest() const;
};

// While alive, the allocation number `index` (counting from 0) among those of at least `minSize` bytes
// made through operator new on this thread throws std::bad_alloc. Going through index = 0, 1, 2...
// until triggered() stays false makes every such allocation of a piece of code fail once.
class AllocationFailure
{
public:
    explicit AllocationFailure(std::size_t index, std::size_t minSize = 0);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure &) = delete;
    AllocationFailure &operator=(const AllocationFailure &) = delete;

    bool triggered() const;
};
