// Finding the beam centre of a calibrant frame without a guess: the intensity gradient across every ring points
// along its radius, so lines drawn through strong-gradient pixels along their gradient cross at the centre.
#pragma once

#include "frame.h"

#include <array>
#include <optional>

namespace ombrix::calib {

// The beam centre (row, column, in frame pixels) or nothing when the frame shows no common crossing of ring
// normals on the detector (no rings, or a centre off the detector).
std::optional<std::array<double, 2>> findBeamCentre(const Frame &frame);

} // namespace ombrix::calib
