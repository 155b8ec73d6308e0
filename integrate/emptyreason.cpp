#include "integrator.h"

#include <algorithm>
#include <cstdio>

namespace ombrix::integrate {

std::optional<std::string> emptyReason(const Integrator &integrator, const Pattern &pattern)
{
    // Counts are sums of fractional weights less those of the frame's unusable pixels: a rounding residue is none.
    if (std::any_of(pattern.count.begin(), pattern.count.end(), [](double c) { return c > 1e-9; }))
        return std::nullopt;
    if (integrator.selectedPixels() == 0)
        return std::string("no pixel is left to integrate: all are masked or outside the azimuth range");
    if (integrator.validPixels() == 0) {
        const IntegrationSettings &s = integrator.settings();
        char range[96];
        std::snprintf(range, sizeof range, "%.9g to %.9g", s.radialRange->first, s.radialRange->second);
        return std::string("the radial range ") + range + " (" + unitName(s.unit) + ") holds no pixel";
    }
    return std::string("no pixel of the frame holds a usable value");
}

} // namespace ombrix::integrate
