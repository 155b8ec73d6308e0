// The results of a calibration as text: the PONI file (version 2, as pyFAI writes it, which the engine and pyFAI
// read back) and the report a user reads.
#pragma once

#include "calibrate.h"

#include <cstddef>
#include <string>

namespace ombrix::calib {

// A PONI version 2 text. A named detector at its own shape keeps its name; any other (binned frames, detectors
// given by pixel sizes) is written as pyFAI's generic "Detector" with the frame's pixel sizes and shape.
std::string formatPoni(const integrate::Geometry &geometry, std::size_t rows, std::size_t cols);

// The refined values with their standard errors, the rings with their points and residuals, the residual RMS
// in 2θ and in pixels, and the notes of the fit.
std::string formatReport(const Calibration &calibration, const Calibrant &calibrant);

} // namespace ombrix::calib
