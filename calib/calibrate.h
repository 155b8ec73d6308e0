// The automatic calibration: beam centre, rings, their reflections, a first geometry, then rounds of picking
// control points on the rings that geometry predicts, each reaching further out, and least squares on 2θ.
#pragma once

#include "calibrant.h"
#include "frame.h"
#include "refine.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::calib {

struct CalibrationSettings
{
    integrate::DetectorModel detector;
    double wavelength = 0;                            // metres
    std::optional<double> guessDistance;              // metres
    std::optional<std::array<double, 2>> guessCentre; // beam centre (row, column) in frame pixels
    FixedParameters fixed{};                          // parameters the user keeps at their start values
};

struct RingReport
{
    int ring = 0;
    double dSpacing = 0, twoTheta = 0; // Å, radians
    int points = 0, samples = 0;
    double rmsPixels = 0;
};

struct Calibration
{
    integrate::Geometry geometry;
    std::array<double, ParameterCount> errors{};
    FixedParameters fixed{}; // the parameters held fixed in the end (the user's, and any the rings leave open)
    std::vector<ControlPoint> points;
    std::vector<RingReport> rings; // every ring on the detector within the range the points cover
    double rmsTwoTheta = 0, rmsPixels = 0;
    std::vector<std::string> notes;
};

// Called with the share of the work done (0 to 1); returning false stops the calibration.
using Progress = std::function<bool(double)>;

// An error text (one line, for the user) when there is no beam centre, no ring, no reflection matching the
// rings, a fit that does not converge, rings that do not follow the calibrant, or when stopped ("cancelled").
std::variant<Calibration, std::string> calibrate(const Frame &frame, const Calibrant &calibrant,
                                                 const CalibrationSettings &settings, const Progress &progress = {});

// The fit and its report from given control points, starting at `start` (after the user added or removed
// points); no picking. The same parameters are refined as by calibrate().
std::variant<Calibration, std::string> refitPoints(const Frame &frame, const Calibrant &calibrant,
                                                   const integrate::Geometry &start, std::vector<ControlPoint> points,
                                                   const FixedParameters &userFixed);

// The 2θ of every reflection the wavelength lets scatter (radians, ascending, indexed like the d-spacings).
std::vector<double> ringTwoThetas(const Calibrant &calibrant, double wavelength);

} // namespace ombrix::calib
