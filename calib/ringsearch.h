// Rings seen around an approximate beam centre, before any geometry is known: radial profiles in narrow
// sectors, their peaks, and the peaks of neighbouring sectors linked into traces of one ring each.
#pragma once

#include "frame.h"

#include <array>
#include <optional>
#include <vector>

namespace ombrix::calib {

struct RingTrace
{
    std::vector<std::array<double, 2>> points; // (row, column) of the ring in each sector that shows it
    double radius = 0;                         // mean distance from the centre, metres
};

// The traces, innermost first; each spans at least a few sectors. `noise` is the frame's pixel noise.
std::vector<RingTrace> traceRings(const Frame &frame, std::array<double, 2> centre, double noise);

// The common centre (row, column) of the longest traces as concentric circles (least squares on x² + y² =
// 2ax + 2by + c_ring, in metres), or nothing without two traces of some length. Rings of a detector that is
// not tilted much are nearly circles, so this mends a centre that was only roughly right.
std::optional<std::array<double, 2>> concentricCentre(const std::vector<RingTrace> &traces, const Frame &frame);

} // namespace ombrix::calib
