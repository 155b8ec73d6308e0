// Where each pixel lies in the laboratory: 2θ, χ, q and the incidence angle at pixel centres and corners,
// with pyFAI's conventions (rotations R = R3·R2·R1, χ = atan2(t1, t2): 0° along the columns, +90° along
// the rows).
#pragma once

#include "poni.h"
#include "spline.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::integrate {

// The radial units of a pattern, by their tags: "t" 2θ in degrees, "q" q in nm⁻¹, "a" q in Å⁻¹.
enum class Unit
{
    TwoThetaDeg,
    QnmInv,
    QAInv
};

std::optional<Unit> unitFromTag(std::string_view tag);
const char *unitTag(Unit unit);  // "t", "q", "a"
const char *unitName(Unit unit); // pyFAI's names: "2th_deg", "q_nm^-1", "q_A^-1"
// Radial values are computed in radians (2θ) or nm⁻¹ (q); this factor turns them into the unit.
double unitScale(Unit unit);
bool unitNeedsWavelength(Unit unit);

// The vector from the sample to a point of the detector, in the laboratory frame: t3 along the beam.
struct LabVector
{
    double t1, t2, t3;
};

// The rotations and distance of a geometry, applied to detector positions (metres along axis 1 and
// axis 2, relative to the detector's first corner, as the pixel grid gives them).
class Orientation
{
public:
    explicit Orientation(const Geometry &geometry);

    LabVector lab(double p1, double p2) const;
    // Radial value in the internal unit (radians for 2θ, nm⁻¹ for q) and χ in radians, [-π, π[.
    double radial(const LabVector &t, Unit unit) const;
    static double chi(const LabVector &t) { return std::atan2(t.t1, t.t2); }
    static double twoTheta(const LabVector &t);
    // cos α of the ray to the point, α being its incidence angle on the flat detector.
    double cosIncidence(double p1, double p2) const;
    // Where the direct beam meets the detector (metres along axes 1 and 2 from the first corner);
    // the PONI when the beam misses the detector plane.
    std::array<double, 2> beamCentre() const;
    // The detector position (metres along axes 1 and 2 from the first corner) that the ray at (2θ, χ) meets;
    // nothing when that ray runs parallel to the detector plane or away from it.
    std::optional<std::array<double, 2>> pointAt(double twoTheta, double chi) const;

private:
    double m_dist, m_poni1, m_poni2, m_wavelength;
    double m_r[3][3];
};

// Per-pixel maps of a whole frame, row-major (rows x cols): the radial value in the output unit and χ in
// degrees at each pixel centre. The mask editor draws rings and sectors from them.
struct CentreMaps
{
    std::size_t rows = 0, cols = 0;
    std::vector<double> radial, chiDeg;
};
std::variant<CentreMaps, std::string> centreMaps(const Geometry &geometry, std::size_t rows, std::size_t cols,
                                                 Unit unit, const Spline *spline = nullptr);

} // namespace ombrix::integrate
