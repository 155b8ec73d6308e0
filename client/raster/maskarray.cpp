/*
 * Builds an image's Int8 mask in one buffer that each stage changes in place. The shapes are
 * painted through forEachSpan, then the base mask and the thresholds OR their pixels in, and the
 * whole-mask operations run last. Up to that point a later stage can add masked pixels but not
 * clear them, and the bytes stay 0 or 1, which the operations depend on. maskedShare reads a
 * finished mask against its image to count the result.
 */
#include "maskarray.h"

#include "coverage.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ombrix::raster {

namespace {

// The caller picks the value, as shape.inverted is not looked at here. Spans arrive clipped to the
// image and non-empty, so each is a plain memset within one row, with no bounds check.
void paint(const Shape &shape, std::int8_t value, NdArray &mask, const ScatteringMaps *maps)
{
    const std::size_t rows = mask.dim(0), cols = mask.dim(1);
    std::int8_t *m = mask.data<std::int8_t>();
    forEachSpan(
        shape.geometry, rows, cols,
        [&](std::size_t i, std::size_t j0, std::size_t j1) { std::memset(m + i * cols + j0, value, j1 - j0); }, maps);
}

// True when `value` is at or below / at or above the bound, compared exactly whatever the element type.
template <class T> bool atMost(T value, std::int64_t bound)
{
    // The integer comparison functions of std refuse bool, hence its own branch. For other
    // integers they compare by true value: an unsigned 5 against a bound of -1 is not at most -1,
    // though the built-in <= could convert -1 to a huge unsigned number.
    if constexpr (std::is_floating_point_v<T>)
        return value <= static_cast<double>(bound);
    else if constexpr (std::is_same_v<T, bool>)
        return static_cast<int>(value) <= bound;
    else
        return std::cmp_less_equal(value, bound);
}

template <class T> bool atLeast(T value, std::int64_t bound)
{
    if constexpr (std::is_floating_point_v<T>)
        return value >= static_cast<double>(bound);
    else if constexpr (std::is_same_v<T, bool>)
        return static_cast<int>(value) >= bound;
    else
        return std::cmp_greater_equal(value, bound);
}

// ORs the test result in, so a pixel masked earlier stays masked when its value passes no
// threshold.
template <class T, class Test> void maskWhere(const T *values, std::size_t n, std::int8_t *mask, Test test)
{
    for (std::size_t k = 0; k < n; ++k)
        mask[k] = static_cast<std::int8_t>(mask[k] | static_cast<std::int8_t>(test(values[k])));
}

} // namespace

void applyThresholds(const NdArray &image, const Thresholds &thresholds, NdArray &mask)
{
    // Besides saving a pass, this lets the last branch below dereference `more` unchecked.
    if (!thresholds.less && !thresholds.more)
        return;
    std::int8_t *m = mask.data<std::int8_t>();
    // The smaller size bounds the loop, so neither buffer is overrun if the two differ.
    const std::size_t n = std::min(image.size(), mask.size());
    dispatchDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *values = image.data<T>();
        // One pass over the image whichever thresholds are set: the image is far larger than the mask.
        if (thresholds.less && thresholds.more) {
            const std::int64_t less = *thresholds.less, more = *thresholds.more;
            maskWhere(values, n, m, [=](T v) { return atMost(v, less) || atLeast(v, more); });
        } else if (thresholds.less) {
            const std::int64_t less = *thresholds.less;
            maskWhere(values, n, m, [=](T v) { return atMost(v, less); });
        } else {
            const std::int64_t more = *thresholds.more;
            maskWhere(values, n, m, [=](T v) { return atLeast(v, more); });
        }
    });
}

// For 10 pixels of which 2 are NaN, with 3 masked and one of those a NaN, the result is masked 2
// of withValue 8.
MaskedShare maskedShare(const NdArray &image, const NdArray &mask)
{
    const std::int8_t *m = mask.data<std::int8_t>();
    if (!m)
        return {};
    const std::size_t n = std::min(image.size(), mask.size());
    return dispatchDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *values = image.data<T>();
        MaskedShare share;
        for (std::size_t k = 0; k < n; ++k) {
            bool holdsValue = true;
            // NaN is the one value unequal to itself; integer pixels always count as holding a
            // value.
            if constexpr (std::is_floating_point_v<T>)
                holdsValue = values[k] == values[k];
            share.withValue += holdsValue;
            share.masked += holdsValue && m[k] != 0;
        }
        return share;
    });
}

std::optional<NdArray> makeMaskArray(const NdArray &image, std::span<const Shape> shapes, const Thresholds &thresholds,
                                     const Layers &layers)
{
    if (image.ndim() != 2)
        return std::nullopt;
    const bool anyInverted = std::any_of(shapes.begin(), shapes.end(), [](const Shape &s) { return s.inverted; });
    NdArray mask = NdArray::uninitialized(DType::Int8, image.shape());
    // With an inverted shape everything starts masked. In a row of 8, an inverted shape over [2,
    // 5) gives 11000111, and a normal one over [4, 6) then gives 11001111.
    std::memset(mask.mutableRawData(), anyInverted ? 1 : 0, mask.nbytes());
    // Inverted shapes unmask what they cover before the others mask what they cover, so that a pixel covered
    // by both kinds ends masked and the order in which the shapes were added never matters.
    for (const Shape &shape : shapes)
        if (shape.inverted)
            paint(shape, 0, mask, layers.maps);
    for (const Shape &shape : shapes)
        if (!shape.inverted)
            paint(shape, 1, mask, layers.maps);
    // Added after the shapes, so that an inverted shape cannot unmask a base pixel.
    if (layers.base)
        addMasked(*layers.base, mask);
    applyThresholds(image, thresholds, mask);
    for (MaskOperation operation : layers.operations)
        applyOperation(operation, mask);
    return mask;
}

} // namespace ombrix::raster
