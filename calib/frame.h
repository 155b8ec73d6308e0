// The calibrant frame as the calibration reads it: intensities as floats beside a validity map that leaves
// out module gaps, the user's mask, non-finite pixels and, on Pilatus-type detectors, negative ones.
#pragma once

#include "detectors.h"
#include "ndarray.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::calib {

struct Frame
{
    std::size_t rows = 0, cols = 0;
    double pixel1 = 0, pixel2 = 0;   // metres per frame pixel along rows and columns (binning included)
    std::vector<float> values;       // row-major
    std::vector<std::uint8_t> valid; // 1 = the pixel takes part

    bool inside(double row, double col) const
    {
        return row >= 0 && col >= 0 && row <= double(rows) - 1 && col <= double(cols) - 1;
    }
    // The intensity at a fractional position, interpolated between the four surrounding pixels; nothing when
    // any of them is invalid or the position lies outside.
    std::optional<double> sample(double row, double col) const;
};

// The frame of a 2-D image for `detector` (its shape, possibly binned, must fit the model's), with an optional
// mask of the same shape (nonzero = masked). An error text for a wrong shape or an image without any valid pixel.
std::variant<Frame, std::string> makeFrame(const NdArray &image, const integrate::DetectorModel &detector,
                                           const NdArray *mask);

// The typical pixel-to-pixel noise of the valid pixels (robust: from the median absolute difference of
// horizontal neighbours), never below a tiny positive floor.
double pixelNoise(const Frame &frame);

} // namespace ombrix::calib
