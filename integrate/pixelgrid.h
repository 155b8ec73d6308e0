// Where every pixel of a frame lies on the detector plane, before the PONI is subtracted, as pyFAI 0.21.3's
// detector gives it (calc_cartesian_positions, get_pixel_corners), with or without a distortion spline.
#pragma once

#include "detectors.h"
#include "spline.h"

#include <cstddef>
#include <vector>

namespace ombrix::integrate {

// Pixel centres and corners in metres along axis 1 (rows) and axis 2 (columns).
struct PixelGrid
{
    std::size_t rows = 0, cols = 0;
    std::vector<double> centre1, centre2; // rows * cols, row-major
    std::vector<double> corner1, corner2; // (rows + 1) * (cols + 1) corner grid, row-major
    std::vector<double> splineArea;       // rows * cols pixel-area factor for the solid angle; empty without spline
};

// The grid of a rows x cols frame of the model at that binning (pixel sizes multiplied by the binning).
PixelGrid makePixelGrid(const DetectorModel &model, Binning binning, std::size_t rows, std::size_t cols,
                        const Spline *spline);

} // namespace ombrix::integrate
