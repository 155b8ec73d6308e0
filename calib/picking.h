// Control points on the rings a geometry predicts: across each ring, at steps around it, the intensity maximum
// between the ring's neighbours, kept where it stands clearly above the local floor.
#pragma once

#include "frame.h"
#include "refine.h"

#include <optional>
#include <vector>

namespace ombrix::calib {

struct PickedRing
{
    int ring = 0;
    int samples = 0; // places around the ring where the frame could be read across it
    std::vector<ControlPoint> points;
};

struct PickingSettings
{
    double maxHalfWindow = 12; // pixels searched each side of the predicted ring, at most
    double noise = 0;          // the frame's pixel noise; a peak must rise 4 times above it
    int maxPointsPerRing = 360;
};

// Picks ring `ring` (index into `ringTwoTheta`, radians, ascending) under `geometry`.
PickedRing pickRing(const Frame &frame, const integrate::Geometry &geometry, const std::vector<double> &ringTwoTheta,
                    int ring, const PickingSettings &settings);

// The control point on the ring nearest (in 2θ) to the pixel position (row, column): the peak across that ring
// at the position's azimuth; nothing when the ring shows no peak there.
std::optional<ControlPoint> pickNear(const Frame &frame, const integrate::Geometry &geometry,
                                     const std::vector<double> &ringTwoTheta, double row, double col,
                                     const PickingSettings &settings);

// The largest 2θ on the frame (at its corners and edge midpoints) under `geometry`, radians.
double maxTwoTheta(const Frame &frame, const integrate::Geometry &geometry);

} // namespace ombrix::calib
