// A calibrant frame drawn for a known geometry: Gaussian rings in 2θ over a flat floor with Poisson noise, module
// gaps at -1 as Pilatus-type detectors write them, and a dark beam stop. The demonstration picture, the
// benchmark and the window's test calibrate it.
#pragma once

#include "calibrant.h"
#include "ndarray.h"
#include "poni.h"

namespace ombrix::calib {

struct SyntheticRings
{
    double widthDeg = 0.02; // standard deviation of each ring in 2θ, degrees
    double peak = 300;      // counts at a ring's top
    double floor = 20;      // counts between the rings
    double beamStopPx = 20; // radius of the beam stop about the beam centre, pixels (0 for none)
    unsigned seed = 1;
};

// A float32 frame of the geometry's detector (its full shape).
NdArray syntheticFrame(const integrate::Geometry &geometry, const Calibrant &calibrant, const SyntheticRings &rings);

} // namespace ombrix::calib
