// Operations on a whole mask, applied in order after the shapes and thresholds, so that the shapes stay
// editable under them.
#pragma once

#include "ndarray.h"

#include <optional>
#include <string_view>

namespace ombrix::raster {

enum class MaskOperation
{
    Invert, // masked pixels become usable and usable ones masked
    Grow,   // every pixel next to a masked one (8-neighbourhood) becomes masked
    Shrink, // every masked pixel next to a usable one (8-neighbourhood) becomes usable
};

// The names that mask files store: "invert", "grow", "shrink".
std::string_view operationName(MaskOperation operation);
std::optional<MaskOperation> operationByName(std::string_view name);

// Applies the operation to a 2-D int8 mask of 0 and 1. Beyond the image's edge nothing is masked for
// Grow and everything is for Shrink, so that Shrink is Grow of the inverted mask, inverted: a strip
// masked along the edge keeps its edge pixels when it shrinks.
void applyOperation(MaskOperation operation, NdArray &mask);

// Masks (sets to 1) the pixels of `mask` where `base` is nonzero; both 2-D int8 of one shape, else nothing.
void addMasked(const NdArray &base, NdArray &mask);

} // namespace ombrix::raster
