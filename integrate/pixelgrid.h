// Where every pixel of a frame lies on the detector plane, before the PONI is subtracted, as pyFAI 0.21.3's
// detector gives it (calc_cartesian_positions, get_pixel_corners), with or without a distortion spline, computed in
// double precision where pyFAI keeps single. Added to the agreed shape: `withSpline`.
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

// The model as pyFAI's set_splineFile leaves it: pixel sizes and shape are the spline's (its pixel sizes and the
// size of its valid region). Fit frames against this model when a spline is in use.
DetectorModel withSpline(const DetectorModel &model, const Spline &spline);

// The grid of a rows x cols frame of the model at that binning (pixel sizes multiplied by the binning). With a
// spline the pixel sizes are the spline's, and the pixel at (x, y) is displaced by the spline's (dx, dy) in pixels,
// evaluated at the centres for the centres and at the corners for the corners, with the spline binned as pyFAI
// bins it. (pyFAI's detector interpolates centres from its corners instead once something has asked it for
// corners, up to 5e-4 pixel away; its integrator's arrays use the spline at the centres, as here.)
PixelGrid makePixelGrid(const DetectorModel &model, Binning binning, std::size_t rows, std::size_t cols,
                        const Spline *spline);

} // namespace ombrix::integrate
