/*
 * Turns the pinned curves into the ones to draw: first the optional subtraction of a reference,
 * then the optional stacking, so that a linear step is measured on the curves as drawn.
 */
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::plot {

namespace {

// NaN and infinite values are skipped. With nothing finite, or with all values equal, the span is
// 1, so that flat curves still separate when stacked.
double finiteSpan(const std::vector<Curve> &curves)
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Curve &curve : curves)
        for (double v : curve.y)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    return hi > lo ? hi - lo : 1.0;
}

} // namespace

std::vector<Curve> overlayCurves(const std::vector<Curve> &pinned, const OverlayOptions &options)
{
    std::vector<Curve> curves;
    const bool difference = options.reference && *options.reference < pinned.size();
    if (difference) {
        const Curve &reference = pinned[*options.reference];
        for (std::size_t k = 0; k < pinned.size(); ++k) {
            // Values are subtracted index by index, so the axes must match exactly.
            if (k == *options.reference || pinned[k].x != reference.x)
                continue;
            Curve curve{pinned[k].name + " − " + reference.name, pinned[k].x, pinned[k].y};
            for (std::size_t i = 0; i < curve.y.size(); ++i)
                curve.y[i] -= reference.y[i];
            curves.push_back(std::move(curve));
        }
    } else {
        curves = pinned;
    }
    if (!options.offset)
        return curves;
    if (options.logY && !difference) {
        for (std::size_t k = 0; k < curves.size(); ++k)
            for (double &v : curves[k].y)
                v *= std::pow(10.0, double(k));
    } else {
        // One step serves every curve: values covering 0 to 8 overall lift the second curve by 8
        // and the third by 16.
        const double step = finiteSpan(curves);
        for (std::size_t k = 0; k < curves.size(); ++k)
            for (double &v : curves[k].y)
                v += step * double(k);
    }
    return curves;
}

} // namespace ombrix::plot
