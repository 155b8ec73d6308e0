// The picture of a calibration: the frame in grey levels (logarithmic), the rings of the fitted geometry and
// the control points drawn over it.
#pragma once

#include "calibrate.h"

#include <string>

namespace ombrix::calib {

// Writes the picture as PNG; false when it cannot be written.
bool writeReportImage(const std::string &path, const Frame &frame, const Calibration &calibration,
                      const Calibrant &calibrant);

} // namespace ombrix::calib
