// Fit2D distortion splines: the text files that describe how far each pixel of a CCD (FReLoN) is displaced,
// read and evaluated as pyFAI does. The agreed shape, plus the evaluation functions the pixel grid uses.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::integrate {

// One bicubic B-spline surface s(x, y) in FITPACK's form: knots along x and y, coefficients with x slow
// (coeff[i * (ny - 4) + j] for knot intervals i along x, j along y).
struct SplineSurface
{
    std::vector<double> knotsX, knotsY, coeff;
};

// A distortion spline: the displacements in pixels along x (columns, axis 2) and y (rows, axis 1) of the point at
// (x, y) pixels, over the valid region [xmin, xmax] x [ymin, ymax].
struct Spline
{
    double xmin = 0.0, ymin = 0.0, xmax = 0.0, ymax = 0.0;
    double gridSpacing = 0.0;
    double pixelSizeX = 0.0, pixelSizeY = 0.0; // micrometres, as the file gives them
    SplineSurface xDisplacement, yDisplacement;
};

// Reads the text of a Fit2D spline file (fixed 14-character number fields, as pyFAI's Spline.read; knots and
// coefficients rounded to single precision as pyFAI keeps them). An error text when a section is missing or
// truncated, holds something that is not a finite number, or does not describe a cubic spline over a region of
// 1 to 1e6 pixels.
std::variant<Spline, std::string> parseSpline(std::string_view text);

// The surface at every (xs[j], ys[i]), row-major ys.size() x xs.size(), as FITPACK's bispev computes it: a point
// outside the knot span takes the value at the span's edge.
std::vector<double> evaluateGrid(const SplineSurface &surface, const std::vector<double> &xs,
                                 const std::vector<double> &ys);

// The same evaluation one row at a time, for callers that want the grid without holding it: the surface at
// (xs[j], y) for a fixed set of xs and one y per call.
class SplineRows
{
public:
    SplineRows(const SplineSurface &surface, const std::vector<double> &xs);
    // Writes the surface at (xs[j], y) to out[j], j < xs.size().
    void evaluate(double y, double *out);

    // The knot interval of a position and the four cubic B-spline values there.
    struct Basis
    {
        std::size_t interval = 0;
        std::array<double, 4> weight{};
    };

private:
    const SplineSurface &m_surface;
    std::vector<Basis> m_atX;
    std::vector<double> m_alongX; // the coefficients contracted with the y basis of the current row
};

} // namespace ombrix::integrate
