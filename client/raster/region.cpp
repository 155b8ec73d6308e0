/*
 * Cuts the part of an image under an ellipse or a polygon out into a grid of cells about one pixel
 * in size. Both entry points choose the grid size, a mapping from grid to image and an inside
 * test, and leave the filling to sample. The ellipse's grid turns with the shape, while the
 * polygon's is its upright bounding box.
 */
#include "region.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::raster {

namespace {

// Cells along an extent, or 0 when there is none (also for extents that are not finite).
std::size_t cellCount(double extent)
{
    // Rounds to the nearest count, so 3.8 gives 4 cells and 0.4 none. The range is tested before
    // the cast because converting NaN or a huge double to an integer is undefined; NaN fails the
    // first comparison.
    const double cells = std::round(extent);
    return cells >= 1 && cells < static_cast<double>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::size_t>(cells)
               : 0;
}

// Fills a region of w x h cells whose cell (i, j) has its centre at toImagePoint(i + 0.5, j + 0.5).
template <class ToImage, class Inside>
std::optional<Region> sample(const NdArray &image, std::size_t w, std::size_t h, ToImage toImagePoint, Inside inside)
{
    if (image.ndim() != 2 || w == 0 || h == 0)
        return std::nullopt;
    Region region{NdArray(DType::Float64, {w, h}), NdArray(DType::Float64, {w, h}), NdArray(DType::Float64, {w, h})};
    double *values = region.values.data<double>();
    double *first = region.first.data<double>();
    double *second = region.second.data<double>();
    const double rows = static_cast<double>(image.dim(0)), cols = static_cast<double>(image.dim(1));
    for (std::size_t i = 0; i < w; ++i) {
        for (std::size_t j = 0; j < h; ++j) {
            const std::size_t k = i * h + j;
            const Point p = toImagePoint(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5);
            // Shifts to coordinates where a whole number is a pixel's centre: 3.5 in image
            // coordinates becomes 3.0, the middle of pixel 3. Positions are written for every
            // cell, values only for cells inside both shape and image.
            first[k] = p.x - 0.5;
            second[k] = p.y - 0.5;
            // Takes the pixel containing the point, without interpolation: 3.7 reads pixel 3. The
            // indices stay double until they pass the range test, since a negative or NaN one must
            // not be cast to size_t.
            const double pi = std::floor(p.x), pj = std::floor(p.y);
            if (inside(i, j) && pi >= 0 && pi < rows && pj >= 0 && pj < cols)
                values[k] = image.valueAt(static_cast<std::size_t>(pi) * image.dim(1) + static_cast<std::size_t>(pj));
        }
    }
    return region;
}

} // namespace

std::optional<Region> ellipseRegion(const NdArray &image, const Ellipse &ellipse)
{
    const std::size_t w = cellCount(ellipse.width), h = cellCount(ellipse.height);
    const double hw = static_cast<double>(w) / 2, hh = static_cast<double>(h) / 2;
    return sample(
        image, w, h,
        [&](double u, double v) {
            return toImage(ellipse, {u, v});
        },
        [&](std::size_t i, std::size_t j) {
            // Scales cell centres to -1..1 by the rounded size, so the cut is symmetric on the
            // grid even for a fractional width. With 4 x 4 cells the centres lie at -0.75, -0.25,
            // 0.25 and 0.75: the corner is at distance 1.06 and left out, its neighbour at 0.79 is
            // in.
            const double a = (static_cast<double>(i) + 0.5) / hw - 1;
            const double b = (static_cast<double>(j) + 0.5) / hh - 1;
            return std::sqrt(a * a + b * b) < 1;
        });
}

std::optional<Region> polygonRegion(const NdArray &image, const Polygon &polygon)
{
    // Without vertices the searches below would return end iterators, which must not be
    // dereferenced.
    if (polygon.vertices.empty())
        return std::nullopt;
    const auto [xMin, xMax] = std::minmax_element(polygon.vertices.begin(), polygon.vertices.end(),
                                                  [](Point a, Point b) { return a.x < b.x; });
    const auto [yMin, yMax] = std::minmax_element(polygon.vertices.begin(), polygon.vertices.end(),
                                                  [](Point a, Point b) { return a.y < b.y; });
    // The grid starts at the box's corner, not at a pixel edge: from x = 2.3 the first cell centre
    // is 2.8, which reads pixel 2.
    const Point origin{xMin->x, yMin->y};
    const auto at = [&](double u, double v) { return Point{origin.x + u, origin.y + v}; };
    return sample(image, cellCount(xMax->x - origin.x), cellCount(yMax->y - origin.y), at,
                  [&](std::size_t i, std::size_t j) {
                      // Tests the same point that sample reads from, as both go through `at`.
                      return contains(polygon, at(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5));
                  });
}

} // namespace ombrix::raster
