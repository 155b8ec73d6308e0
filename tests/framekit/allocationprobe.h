// Measures the largest single allocation made through operator new while a probe is alive, so that
// tests can show that a hostile file never gets the memory its header asks for.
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
