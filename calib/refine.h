// Least-squares refinement of a geometry on the 2θ of control points: each point lies on the ring of one
// reflection, and the fit moves the distance, the PONI, the three rotations and, unless fixed, the wavelength so
// that the points' 2θ (by the engine's geometry) meet their rings' 2θ.
#pragma once

#include "calibrant.h"
#include "poni.h"

#include <array>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::calib {

// A point of the frame (fractional pixel indices, pixel centres at whole numbers) on the ring of reflection
// `ring` (the index into the calibrant's d-spacings).
struct ControlPoint
{
    double row = 0, col = 0;
    int ring = 0;
    friend bool operator==(const ControlPoint &, const ControlPoint &) = default;
};

enum Parameter
{
    Distance,
    Poni1,
    Poni2,
    Rot1,
    Rot2,
    Rot3,
    Wavelength,
    ParameterCount
};
const char *parameterName(Parameter p); // "dist", "poni1", ..., "wavelength"

using FixedParameters = std::array<bool, ParameterCount>;

struct Refinement
{
    integrate::Geometry geometry;
    std::array<double, ParameterCount> errors{}; // standard errors; 0 for fixed parameters
    std::vector<double> residuals;               // 2θ computed minus 2θ of the ring, radians, one per point
    double rmsTwoTheta = 0;                      // radians
    int iterations = 0;
};

// The point's position on the detector plane (metres from the first corner) for pixel sizes p1, p2.
inline std::array<double, 2> detectorPosition(const ControlPoint &point, double pixel1, double pixel2)
{
    return {(point.row + 0.5) * pixel1, (point.col + 0.5) * pixel2};
}

// Refines `start` on the points (Levenberg-Marquardt). Parameters the points leave undetermined keep about their
// start values and get an infinite standard error. An error text when there are fewer points than free
// parameters, when a point's ring lies beyond backscattering, or when the fit does not converge to a geometry
// (non-finite values, a distance that is not positive).
std::variant<Refinement, std::string> refineGeometry(const integrate::Geometry &start,
                                                     const std::vector<ControlPoint> &points,
                                                     const Calibrant &calibrant, double pixel1, double pixel2,
                                                     const FixedParameters &fixed);

// The 2θ of each point under a geometry (radians).
std::vector<double> twoThetaAt(const integrate::Geometry &geometry, const std::vector<ControlPoint> &points,
                               double pixel1, double pixel2);

// The residuals of the points for a geometry (2θ computed minus the ring's, radians).
std::vector<double> twoThetaResiduals(const integrate::Geometry &geometry, const std::vector<ControlPoint> &points,
                                      const Calibrant &calibrant, double pixel1, double pixel2);

// The residuals as distances on the frame (pixels): 2θ off the ring over the change of 2θ per pixel there.
std::vector<double> pixelResiduals(const integrate::Geometry &geometry, const std::vector<ControlPoint> &points,
                                   const std::vector<double> &residuals, double pixel1, double pixel2);

} // namespace ombrix::calib
