// Which pixels of an image a shape covers: those whose centre lies inside it. Scanline filling, so the
// cost grows with the covered area's outline, not with the image.
#pragma once

#include "scatteringmaps.h"
#include "shapes.h"

#include <cstddef>
#include <functional>

namespace ombrix::raster {

// Calls span(i, j0, j1) for every run of covered pixels (i, j0) ... (i, j1 - 1), j0 < j1, of an image of
// rows x cols pixels (rows along the first axis). Parts of the shape outside the image are left out.
// Runs come in increasing i, and in increasing j within one i. A ring needs the image's scattering maps
// (of rows x cols pixels); without them, or without the axis it is drawn in, it covers nothing.
using SpanSink = std::function<void(std::size_t i, std::size_t j0, std::size_t j1)>;
void forEachSpan(const Geometry &shape, std::size_t rows, std::size_t cols, const SpanSink &span,
                 const ScatteringMaps *maps = nullptr);

} // namespace ombrix::raster
