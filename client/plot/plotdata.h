// What a result window takes from a decoded result, without widgets: the pattern and its title, whether
// the image is worth showing, and the pattern value under a cursor.
#pragma once

#include "result.h"

#include <optional>
#include <vector>

#include <QRect>
#include <QString>

namespace ombrix::plot {

struct Pattern
{
    std::vector<double> x;
    std::vector<double> y;     // no value at or below 0: those are replaced by the smallest positive one
    std::vector<double> sigma; // as received; empty when its length differs from x
};

// The pattern of "data1d": exactly three one-dimensional rows x, y and e (e is not used), x and y of equal
// length, y with at least one positive value. Nothing for anything else, which makes the window ignore
// the whole result.
std::optional<Pattern> takePattern(const Data1D &data1d);

// The image to show: a 2-D array whose largest and smallest finite values differ by 0.1 or more, or by
// more than a millionth of their magnitude (so that a normalised image spanning 0.01 shows). Null for
// anything else, a flat image or one without finite values, which clears the view.
const NdArray *showableImage(const std::optional<DecodedImage> &image);

// "<chiFile>; Tr = <transmission>" with five decimals; a missing or mistyped member takes its default
// ("" and 0).
QString patternTitle(const Json &state);

// The y of the point whose x is nearest to `x` (the first of equally near ones), or nothing when `x`
// lies outside the pattern's x range. On a logarithmic axis nearness is measured as the screen shows it,
// between logarithms; points at or below 0, which such an axis cannot show, are passed over.
std::optional<double> valueNear(const Pattern &pattern, double x, bool logX = false);

// The radial axis title for a job's units tag: "2θ (°)" for "t", "q (nm⁻¹)" for "q", "q (Å⁻¹)" for "a";
// "x" for anything else.
QString radialAxisTitle(const QString &units);

// Where a window of `size` (frame included) goes at first start: right of the main window when it fits on
// the screen, else left of it, else over the screen's right edge; the `index`-th window a title bar lower.
// An empty screen places it right of the main window.
QPoint placeBeside(const QRect &mainFrame, const QSize &size, const QRect &screen, int index);

// "<title>; x=<x>, y=<y>" with three decimals.
QString cursorTitle(const QString &title, double x, double y);

} // namespace ombrix::plot
