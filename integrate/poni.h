// PONI geometry files (pyFAI's format, versions 1 and 2): the detector, where it sits and the wavelength.
#pragma once

#include "detectors.h"

#include <string>
#include <string_view>
#include <variant>

namespace ombrix::integrate {

// One experiment's geometry: distances in metres, angles in radians, as the PONI file gives them.
struct Geometry
{
    double dist = 0, poni1 = 0, poni2 = 0;
    double rot1 = 0, rot2 = 0, rot3 = 0;
    double wavelength = 0; // metres; 0 when the file gives none
    DetectorModel detector;
    std::string splineFile; // the distortion spline the file names; empty for none
};

// Reads "key: value" lines ("#" starts a comment, keys compared without regard to case). Version 1 names
// the pixel sizes (PixelSize1, PixelSize2) and maybe a Detector; version 2 names a Detector and its
// Detector_config JSON. The error names what is missing or wrong.
std::variant<Geometry, std::string> parsePoni(std::string_view text);

} // namespace ombrix::integrate
