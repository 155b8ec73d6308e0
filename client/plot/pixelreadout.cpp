/*
 * Builds a readout from PONI text and turns pixel indices into a line of text. The factory settles
 * geometry and unit once; each description then goes from the pixel centre to a lab position, and
 * from there to the radial value and χ.
 */
#include "pixelreadout.h"

#include <cstdio>
#include <numbers>

namespace ombrix::plot {

PixelReadout::PixelReadout(const integrate::Geometry &geometry, integrate::Unit unit)
    : m_orientation(geometry), m_pixel1(geometry.detector.pixel1), m_pixel2(geometry.detector.pixel2), m_unit(unit)
{}

std::variant<PixelReadout, std::string> PixelReadout::fromPoni(std::string_view poniText, std::string_view unitsTag)
{
    auto parsed = integrate::parsePoni(poniText);
    if (auto *error = std::get_if<std::string>(&parsed))
        return std::move(*error);
    const auto &geometry = std::get<integrate::Geometry>(parsed);
    // The negated comparisons reject NaN as well, which a plain "<= 0" test would let through.
    if (!(geometry.detector.pixel1 > 0) || !(geometry.detector.pixel2 > 0))
        return std::string("the geometry gives no pixel size");
    auto unit = integrate::unitFromTag(unitsTag).value_or(integrate::Unit::TwoThetaDeg);
    // Without a positive wavelength such a unit could not be computed, so the readout shows 2θ
    // instead of failing.
    if (integrate::unitNeedsWavelength(unit) && !(geometry.wavelength > 0))
        unit = integrate::Unit::TwoThetaDeg;
    return PixelReadout(geometry, unit);
}

std::string PixelReadout::describe(std::size_t row, std::size_t col) const
{
    // Half a pixel is added to reach the centre: row 2 with a pixel size of 0.0001 gives 0.00025.
    const auto lab = m_orientation.lab((double(row) + 0.5) * m_pixel1, (double(col) + 0.5) * m_pixel2);
    const double radial = m_orientation.radial(lab, m_unit) * integrate::unitScale(m_unit);
    const double chi = integrate::Orientation::chi(lab) * 180.0 / std::numbers::pi;
    char text[96];
    switch (m_unit) {
    case integrate::Unit::QnmInv:
        std::snprintf(text, sizeof text, "q = %.4g nm⁻¹, χ = %.1f°", radial, chi);
        break;
    case integrate::Unit::QAInv:
        std::snprintf(text, sizeof text, "q = %.4g Å⁻¹, χ = %.1f°", radial, chi);
        break;
    case integrate::Unit::TwoThetaDeg:
        std::snprintf(text, sizeof text, "2θ = %.4g°, χ = %.1f°", radial, chi);
        break;
    }
    return text;
}

} // namespace ombrix::plot
