// The image values under a shape, sampled once per pixel along each of the shape's own axes, with the
// position of every sample. Useful to inspect what a shape lies over; coverage for the mask is decided by
// maskarray.h, not by these samples.
#pragma once

#include "ndarray.h"
#include "shapes.h"

#include <optional>

namespace ombrix::raster {

// Three float64 arrays of one shape (cells along the shape's first axis, cells along its second):
// values holds the image value at each sample (0 where the sample lies outside the image), multiplied by
// the shape's inside test; first and second hold each sample's position along the image array's first
// and second axis in pixel index units, so that rounding a position names the pixel the value came from.
struct Region
{
    NdArray values;
    NdArray first;
    NdArray second;
};

// Over the ellipse's own rectangle, turned with it: round(width) x round(height) cells. Cell (i, j) of a
// w x h region is inside when ((i + 0.5) / (w / 2) - 1)^2 + ((j + 0.5) / (h / 2) - 1)^2 < 1.
// Nothing when the rectangle has no cell along an axis or the image is not two-dimensional.
std::optional<Region> ellipseRegion(const NdArray &image, const Ellipse &ellipse);
// Over the polygon's bounding rectangle; a cell is inside when its centre is (contains()).
std::optional<Region> polygonRegion(const NdArray &image, const Polygon &polygon);

} // namespace ombrix::raster
