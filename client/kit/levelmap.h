// Turning image arrays into 8-bit display indices, without widgets, so that it can be tested and timed
// on its own.
#pragma once

#include "ndarray.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ombrix::kit {

// Display levels: `black` maps to the first entry of a colour table, `white` to the last. A white below
// black inverts the image; equal levels split it into the values above them and the rest.
struct Levels
{
    double black = 0;
    double white = 1;
    bool operator==(const Levels &) const = default;
};

struct ValueRange
{
    double min = 0;
    double max = 0;
};

// The smallest and largest finite value of an array, or nothing when it has none: NaN and the
// infinities of dead pixels and detector gaps say nothing about the image's range.
std::optional<ValueRange> valueRange(const NdArray &image);

// Writes the display index of every element of a 2-D image of shape (rows, cols) into `dst`, in the
// array's own order: element (i, j) goes to dst[i * stride + j]; `stride` must be at least cols. The 256
// indices split the span from black to white into equal bins; values beyond the levels saturate and NaN
// gives 0. Gives whether a NaN was met, for the view to mark those pixels (markNoValue). The view swaps
// the axes when it draws, which costs far less there than a transposition here.
bool mapToIndices(const NdArray &image, Levels levels, std::uint8_t *dst, std::size_t stride);

// Writes 1 for every NaN element of a 2-D image and 0 for the others, laid out as mapToIndices does.
void markNoValue(const NdArray &image, std::uint8_t *dst, std::size_t stride);

} // namespace ombrix::kit
