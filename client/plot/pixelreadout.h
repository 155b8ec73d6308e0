// What a detector pixel means in the job's geometry: its radial value in the job's unit and its χ, for the
// image view's readout.
#pragma once

#include "geometry.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ombrix::plot {

class PixelReadout
{
public:
    // From the text of a PONI file and the job's units tag ("t", "q", "a"); the parse error otherwise.
    // A q unit without a wavelength in the file falls back to 2θ.
    static std::variant<PixelReadout, std::string> fromPoni(std::string_view poniText, std::string_view unitsTag);

    // "q = 1.234 nm⁻¹, χ = -45.0°" for the centre of pixel (row, col), without the distortion of a spline.
    std::string describe(std::size_t row, std::size_t col) const;

private:
    PixelReadout(const integrate::Geometry &geometry, integrate::Unit unit);

    integrate::Orientation m_orientation;
    double m_pixel1, m_pixel2;
    integrate::Unit m_unit;
};

} // namespace ombrix::plot
