/*
 * Computes the expected count of each pixel as a flat floor plus the Gaussians of the rings near
 * its 2θ, then draws the recorded count from a Poisson distribution with that mean.
 */
#include "syntheticframe.h"

#include "calibrate.h"
#include "geometry.h"

#include <cmath>
#include <numbers>
#include <random>

namespace ombrix::calib {

NdArray syntheticFrame(const integrate::Geometry &geometry, const Calibrant &calibrant, const SyntheticRings &rings)
{
    const std::size_t rows = geometry.detector.rows, cols = geometry.detector.cols;
    const auto made = integrate::centreMaps(geometry, rows, cols, integrate::Unit::TwoThetaDeg);
    const auto &maps = std::get<integrate::CentreMaps>(made);
    const std::vector<std::uint8_t> gaps = integrate::gapMask(geometry.detector, {1, 1});
    std::vector<double> ringsDeg;
    for (double t : ringTwoThetas(calibrant, geometry.wavelength))
        ringsDeg.push_back(t * 180 / std::numbers::pi);
    const integrate::Orientation orientation(geometry);
    const auto beam = orientation.beamCentre();
    // Metres to fractional pixel index: the centre of pixel k lies at k + 0.5 pixels, so a beam at
    // 100.5 pixels gives index 100.
    const double beamRow = beam[0] / geometry.detector.pixel1 - 0.5, beamCol = beam[1] / geometry.detector.pixel2 - 0.5;

    NdArray frame(DType::Float32, {rows, cols});
    float *out = frame.data<float>();
    std::mt19937 random(rings.seed);
    for (std::size_t k = 0; k < rows * cols; ++k) {
        double mean = rings.floor;
        for (double t : ringsDeg) {
            const double x = (maps.radial[k] - t) / rings.widthDeg;
            // Eight widths out the Gaussian is down to exp(-32), about 1e-14, so leaving it out
            // saves time and changes no count.
            if (std::fabs(x) < 8)
                mean += rings.peak * std::exp(-0.5 * x * x);
        }
        if (std::hypot(double(k / cols) - beamRow, double(k % cols) - beamCol) < rings.beamStopPx)
            mean = 1;
        out[k] = !gaps.empty() && gaps[k] ? -1.0f : float(std::poisson_distribution<int>(mean)(random));
    }
    return frame;
}

} // namespace ombrix::calib
