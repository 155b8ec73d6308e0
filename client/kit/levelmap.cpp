#include "levelmap.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace ombrix::kit {

namespace {

template <class T> ValueRange typedRange(const T *p, std::size_t n)
{
    T lo = p[0], hi = p[0];
    if constexpr (std::is_floating_point_v<T>) {
        // Branch-free so that the loop vectorises; the NaN test rides along in the same pass.
        bool nan = false;
        for (std::size_t i = 0; i < n; ++i) {
            lo = p[i] < lo ? p[i] : lo;
            hi = p[i] > hi ? p[i] : hi;
            nan |= p[i] != p[i];
        }
        if (nan)
            return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
    }
    return {static_cast<double>(lo), static_cast<double>(hi)};
}

template <class T, class C> void mapRow(const T *src, std::size_t n, C black, C scale, std::uint8_t *out)
{
    for (std::size_t j = 0; j < n; ++j) {
        C x = (static_cast<C>(src[j]) - black) * scale;
        // Comparisons that fail on NaN send it to 0, and in this form the compiler uses min/max instructions.
        x = x > C(0) ? x : C(0);
        x = x < C(255) ? x : C(255);
        out[j] = static_cast<std::uint8_t>(static_cast<int>(x));
    }
}

// Single precision is plenty for 256 bins and twice as fast; only 64-bit elements, whose values a float
// would round coarsely, are worked in double.
template <class T> using ComputeType = std::conditional_t<sizeof(T) == 8, double, float>;

} // namespace

std::optional<ValueRange> valueRange(const NdArray &image)
{
    if (image.isEmpty())
        return std::nullopt;
    return dispatchDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        return typedRange(image.data<T>(), image.size());
    });
}

void mapToIndices(const NdArray &image, Levels levels, std::uint8_t *dst, std::size_t stride)
{
    if (image.ndim() != 2 || image.isEmpty())
        return;
    // 256 equal bins from black to white; the white level itself lands in the last one.
    const double scale = 256.0 / (levels.white - levels.black);
    dispatchDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        using C = ComputeType<T>;
        const T *src = image.data<T>();
        const std::size_t rows = image.dim(0), cols = image.dim(1);
        for (std::size_t i = 0; i < rows; ++i)
            mapRow(src + i * cols, cols, static_cast<C>(levels.black), static_cast<C>(scale), dst + i * stride);
    });
}

} // namespace ombrix::kit
