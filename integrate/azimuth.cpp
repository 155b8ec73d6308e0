/*
 * Tests whether an angle in degrees lies on an arc, and cuts the full circle into arcs.
 */
#include "integrator.h"

#include <cmath>

namespace ombrix::integrate {

namespace {

double mod360(double x)
{
    return x - 360.0 * std::floor(x / 360.0);
}

} // namespace

bool onArc(const Arc &arc, double chiDeg)
{
    const double s = mod360(arc.a0);
    double e = mod360(arc.a1);
    // An arc from 350 to 10 becomes 350 to 370; equal ends mean the full circle.
    if (e <= s)
        e += 360.0;
    return mod360(chiDeg - s) <= e - s;
}

std::vector<Arc> sectorArcs(double a0, double step, bool mirrored)
{
    std::vector<Arc> arcs;
    if (!(step > 0) || !std::isfinite(a0))
        return arcs;
    // The 1e-9 keeps rounding from adding a sliver; step 100 gives four arcs, the last 60 wide.
    const auto count = static_cast<int>(std::ceil(360.0 / step - 1e-9));
    for (int k = 0; k < count; ++k) {
        const double lo = a0 + k * step;
        const double hi = std::min(a0 + (k + 1) * step, a0 + 360.0);
        arcs.push_back(mirrored ? Arc{-hi, -lo} : Arc{lo, hi});
    }
    return arcs;
}

} // namespace ombrix::integrate
