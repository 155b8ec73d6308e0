// The first geometry: which calibrant reflection each traced ring is, from the ratios of the rings' radii, and
// the distance that follows; then a fit of the detector's position and tilt on the traced points.
#pragma once

#include "calibrant.h"
#include "frame.h"
#include "refine.h"
#include "ringsearch.h"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::calib {

struct FirstGeometry
{
    integrate::Geometry geometry;
    std::vector<ControlPoint> points;
    int matchedRings = 0;
};

// `start` holds the detector and wavelength; the beam is taken at `centre` (row, column), perpendicular to the
// detector. With `guessDistance` only distances within 30 % of it are tried, and it is kept when the user
// fixes the distance. An error text when no assignment
// explains most of the innermost traces.
std::variant<FirstGeometry, std::string> firstGeometry(const std::vector<RingTrace> &traces, const Calibrant &calibrant,
                                                       const Frame &frame, const integrate::Geometry &start,
                                                       std::array<double, 2> centre,
                                                       std::optional<double> guessDistance,
                                                       const FixedParameters &userFixed);

} // namespace ombrix::calib
