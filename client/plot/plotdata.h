// What a result window takes from a decoded result, without widgets: the pattern and its title, whether
// the image is worth showing, and the pattern value under a cursor.
#pragma once

#include "result.h"

#include <optional>
#include <vector>

#include <QString>

namespace ombrix::plot {

struct Pattern
{
    std::vector<double> x;
    std::vector<double> y; // no value at or below 0: those are replaced by the smallest positive one
};

// The pattern of "data1d": exactly three one-dimensional rows x, y and e (e is not used), x and y of equal
// length, y with at least one positive value. Nothing for anything else, which makes the window ignore
// the whole result.
std::optional<Pattern> takePattern(const Data1D &data1d);

// The image to show: a 2-D array with values whose largest and smallest differ by 0.1 or more (a NaN
// fails that test). Null for anything else, which clears the view.
const NdArray *showableImage(const std::optional<DecodedImage> &image);

// "<chiFile>; Tr = <transmission>" with five decimals; a missing or mistyped member takes its default
// ("" and 0).
QString patternTitle(const Json &state);

// The y of the point whose x is nearest to `x` (the first of equally near ones), or nothing when `x`
// lies outside the pattern's x range.
std::optional<double> valueNear(const Pattern &pattern, double x);

// "<title>; x=<x>, y=<y>" with three decimals.
QString cursorTitle(const QString &title, double x, double y);

} // namespace ombrix::plot
