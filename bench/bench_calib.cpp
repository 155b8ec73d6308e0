// The automatic calibration of a Pilatus 2M frame of LaB6 (tilted, noisy, with module gaps and a beam stop),
// timed on one core against the goal of 2 s.
#include "benchutil.h"
#include "calibrate.h"
#include "pilatus2m.h"
#include "poni.h"
#include "syntheticframe.h"

#include <cstdio>

using namespace ombrix;
using namespace ombrix::calib;

int main()
{
    integrate::Geometry truth = std::get<integrate::Geometry>(integrate::parsePoni(bench::kPilatus2mPoni));
    truth.rot1 = 0.05;
    truth.rot2 = -0.07;
    truth.wavelength = 0.7e-10;
    const Calibrant lab6 = std::get<Calibrant>(namedCalibrant("LaB6", 0.35));
    SyntheticRings rings;
    rings.widthDeg = 0.012; // about two pixels at this distance
    rings.beamStopPx = 25;
    const Frame frame = std::get<Frame>(makeFrame(syntheticFrame(truth, lab6, rings), truth.detector, nullptr));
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
