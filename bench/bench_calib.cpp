// The automatic calibration of a Pilatus 2M frame of LaB6 (tilted, noisy, with module gaps and a beam stop),
// timed on one core against the goal of 2 s; the frame is drawn from the engine's own 2θ of each pixel.
#include "benchutil.h"
#include "calibrate.h"
#include "geometry.h"
#include "pilatus2m.h"
#include "poni.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

using namespace ombrix;
using namespace ombrix::calib;

int main()
{
    const auto poni = integrate::parsePoni(bench::kPilatus2mPoni);
    integrate::Geometry truth = std::get<integrate::Geometry>(poni);
    truth.rot1 = 0.05;
    truth.rot2 = -0.07;
    truth.wavelength = 0.7e-10;
    const std::size_t rows = 1679, cols = 1475;
    const auto maps =
        std::get<integrate::CentreMaps>(integrate::centreMaps(truth, rows, cols, integrate::Unit::TwoThetaDeg));
    const Calibrant lab6 = std::get<Calibrant>(namedCalibrant("LaB6", 0.35));
    const std::vector<double> rings = ringTwoThetas(lab6, truth.wavelength);
    const std::vector<std::uint8_t> gaps = integrate::gapMask(truth.detector, {1, 1});

    NdArray image(DType::Float32, {rows, cols});
    std::mt19937 random(3);
    const double sigma = 0.012; // degrees: about two pixels at this distance
    for (std::size_t k = 0; k < rows * cols; ++k) {
        double signal = 10;
        for (double t : rings) {
            const double x = (maps.radial[k] - t * 180 / std::numbers::pi) / sigma;
            if (std::fabs(x) < 6)
                signal += 300 * std::exp(-0.5 * x * x);
        }
        const double r = std::hypot(double(k / cols) - 800.0, double(k % cols) - 700.0);
        if (r < 25)
            signal = 2;
        image.data<float>()[k] = gaps[k] ? -1.0f : float(std::poisson_distribution<int>(signal)(random));
    }
    const Frame frame = std::get<Frame>(makeFrame(image, truth.detector, nullptr));
    CalibrationSettings settings;
    settings.detector = truth.detector;
    settings.wavelength = truth.wavelength;

    std::variant<Calibration, std::string> result;
    const double ms = bench::bestMilliseconds([&] { result = calibrate(frame, lab6, settings); }, 3);
    if (const auto *error = std::get_if<std::string>(&result)) {
        std::printf("calibration failed: %s\n", error->c_str());
        return 1;
    }
    const Calibration &c = std::get<Calibration>(result);
    std::printf("automatic calibration of a Pilatus 2M LaB6 frame, one core: %.0f ms (goal 2000 ms: ratio %.2f)\n", ms,
                ms / 2000.0);
    std::printf("  %zu points on %zu rings, rms %.3f px, distance off by %.2g %%\n", c.points.size(), c.rings.size(),
                c.rmsPixels, 100 * (c.geometry.dist / truth.dist - 1));
    return 0;
}
