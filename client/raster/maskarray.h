// The mask array of an image: which pixels the integration leaves out, from the editor's shapes and
// intensity thresholds.
#pragma once

#include "maskops.h"
#include "ndarray.h"
#include "scatteringmaps.h"
#include "shapes.h"

#include <cstdint>
#include <optional>
#include <span>

namespace ombrix::raster {

// Each ticked threshold masks the pixels whose value is at or beyond it (inclusive).
struct Thresholds
{
    std::optional<std::int64_t> less; // masks values <= less
    std::optional<std::int64_t> more; // masks values >= more
};

// What a mask holds besides shapes and thresholds.
struct Layers
{
    const NdArray *base = nullptr;             // int8 of the image's shape, nonzero = masked; always masked
    std::span<const MaskOperation> operations; // applied last, in order
    const ScatteringMaps *maps = nullptr;      // the image's scattering coordinates, for rings
};

// An int8 array of the image's shape, 1 for a masked pixel: a pixel is masked when a shape that is not
// inverted covers it, or, when inverted shapes exist, when none of them covers it; the base mask and the
// thresholds then add their pixels, and the operations work on the result in order. A shape covers the
// pixels whose centres lie inside it; image values play no part in that, and neither does the order of
// the shapes. Nothing when the image is not two-dimensional; a base of another shape is left out.
std::optional<NdArray> makeMaskArray(const NdArray &image, std::span<const Shape> shapes, const Thresholds &thresholds,
                                     const Layers &layers = {});

// How much of an image a mask leaves out, counted over the pixels that hold a value: a NaN pixel holds
// no data, so it is neither masked nor used.
struct MaskedShare
{
    std::size_t masked = 0;
    std::size_t withValue = 0;
};
// `mask` is an int8 array of the image's size (makeMaskArray); nonzero is masked.
MaskedShare maskedShare(const NdArray &image, const NdArray &mask);

// Sets to 1 the pixels of `mask` (int8, the image's shape) whose image value passes a threshold.
// NaN passes neither.
void applyThresholds(const NdArray &image, const Thresholds &thresholds, NdArray &mask);

} // namespace ombrix::raster
