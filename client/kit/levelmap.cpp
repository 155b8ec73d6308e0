#include "levelmap.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace ombrix::kit {

namespace {

template <class T> std::optional<ValueRange> typedRange(const T *p, std::size_t n)
{
    if constexpr (std::is_floating_point_v<T>) {
        // Branch-free so that the loop vectorises: v - v is 0 for a finite value and NaN otherwise, and
        // a comparison with NaN fails.
        T lo = std::numeric_limits<T>::infinity(), hi = -lo;
        for (std::size_t i = 0; i < n; ++i) {
            const bool finite = p[i] - p[i] == T(0);
            lo = finite && p[i] < lo ? p[i] : lo;
            hi = finite && p[i] > hi ? p[i] : hi;
        }
        if (!(lo <= hi))
            return std::nullopt;
        return ValueRange{static_cast<double>(lo), static_cast<double>(hi)};
    } else {
        T lo = p[0], hi = p[0];
        for (std::size_t i = 0; i < n; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        return ValueRange{static_cast<double>(lo), static_cast<double>(hi)};
    }
}

template <class T, class C> bool mapRow(const T *src, std::size_t n, C black, C scale, std::uint8_t *out)
{
    bool nan = false;
    for (std::size_t j = 0; j < n; ++j) {
        C x = (static_cast<C>(src[j]) - black) * scale;
        // Comparisons that fail on NaN send it to 0, and in this form the compiler uses min/max instructions.
        x = x > C(0) ? x : C(0);
        x = x < C(255) ? x : C(255);
        out[j] = static_cast<std::uint8_t>(static_cast<int>(x));
        if constexpr (std::is_floating_point_v<T>)
            nan |= src[j] != src[j];
    }
    return nan;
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

bool mapToIndices(const NdArray &image, Levels levels, std::uint8_t *dst, std::size_t stride)
{
    if (image.ndim() != 2 || image.isEmpty())
        return false;
    // 256 equal bins from black to white; the white level itself lands in the last one.
    const double scale = 256.0 / (levels.white - levels.black);
    return dispatchDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        using C = ComputeType<T>;
        const T *src = image.data<T>();
        const std::size_t rows = image.dim(0), cols = image.dim(1);
        bool nan = false;
        for (std::size_t i = 0; i < rows; ++i)
            nan |= mapRow(src + i * cols, cols, static_cast<C>(levels.black), static_cast<C>(scale), dst + i * stride);
        return nan;
    });
}

void markNoValue(const NdArray &image, std::uint8_t *dst, std::size_t stride)
{
    if (image.ndim() != 2 || image.isEmpty())
        return;
    dispatchDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *src = image.data<T>();
        const std::size_t rows = image.dim(0), cols = image.dim(1);
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < cols; ++j) {
                if constexpr (std::is_floating_point_v<T>)
                    dst[i * stride + j] = src[i * cols + j] != src[i * cols + j];
                else
                    dst[i * stride + j] = 0;
            }
        }
    });
}

} // namespace ombrix::kit
