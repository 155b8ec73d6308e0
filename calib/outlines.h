// The rings of a geometry as lines over a frame, for pictures and overlays.
#pragma once

#include "poni.h"

#include <array>
#include <cstddef>
#include <vector>

namespace ombrix::calib {

// Each ring of 2θ (radians) that crosses a frame of rows x cols pixels of the given sizes, as polylines of
// positions along the rows and the columns in pixel units, pixel centres at half-integers (the frame's pixel
// (r, c) covers [r, r + 1) x [c, c + 1)); a ring is cut where it leaves the detector plane.
std::vector<std::vector<std::array<double, 2>>> ringOutlines(const integrate::Geometry &geometry,
                                                             const std::vector<double> &twoTheta, std::size_t rows,
                                                             std::size_t cols, double pixel1, double pixel2);

} // namespace ombrix::calib
