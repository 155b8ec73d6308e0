// The outline of what a shape covers, along pixel edges: how a shape whose outline has no simple
// formula (a ring in q on a tilted detector) is drawn exactly as it masks.
#pragma once

#include "coverage.h"

#include <vector>

namespace ombrix::raster {

struct Segment
{
    Point a, b;
};

// The edges between covered and uncovered pixels (and the image's border where covered pixels meet it),
// in image coordinates: segments along y merged into runs, segments along x one pixel long.
std::vector<Segment> coverageOutline(const Geometry &shape, std::size_t rows, std::size_t cols,
                                     const ScatteringMaps *maps = nullptr);

} // namespace ombrix::raster
