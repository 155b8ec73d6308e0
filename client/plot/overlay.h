// Pinned patterns drawn together: stacked with an offset, or as differences from a reference. No widgets,
// so that the values drawn can be checked directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombrix::plot {

struct Curve
{
    std::string name;
    std::vector<double> x;
    std::vector<double> y;
    bool operator==(const Curve &) const = default;
};

struct OverlayOptions
{
    // Stack the curves: on a logarithmic y axis each one ten times above the one before, on a linear axis
    // each one the largest span of the curves above it.
    bool offset = false;
    bool logY = false;
    // Draw each pinned curve minus this one (by position in the list); the reference itself is left out.
    std::optional<std::size_t> reference;
};

// The curves to draw, in the order pinned. A difference needs the reference's radial axis: a curve on
// another axis is left out of a difference view. Differences are never offset multiplicatively (they may
// be negative); they are stacked linearly when offset is on.
std::vector<Curve> overlayCurves(const std::vector<Curve> &pinned, const OverlayOptions &options);

} // namespace ombrix::plot
