// The scattering coordinates of every pixel of an image (2theta, q, chi at pixel centres), which rings
// are drawn in. Each axis is computed once, on first use, by a source that knows the geometry, and kept
// with the low and high value of every block of pixels so that a thin ring skips most of the image. Safe to
// use from several threads: an axis is computed once, and a second caller waits for the first.
#pragma once

#include "shapes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ombrix::raster {

struct AxisMap
{
    static constexpr std::size_t kBlock = 64; // pixels along a row per block

    std::vector<double> values; // rows * cols, row-major; NaN where the geometry gives no value
    // Per row and block of kBlock pixels: the smallest and largest value, NaN left out (low > high when
    // the block holds no value).
    std::vector<double> blockLow, blockHigh;
};

class ScatteringMaps
{
public:
    // rows * cols values of one axis, or nothing when the geometry cannot give it (q without a wavelength).
    using Source = std::function<std::optional<std::vector<double>>(Axis)>;

    ScatteringMaps(std::size_t rows, std::size_t cols, Source source);

    std::size_t rows() const { return m_rows; }
    std::size_t cols() const { return m_cols; }
    std::size_t blocksPerRow() const { return (m_cols + AxisMap::kBlock - 1) / AxisMap::kBlock; }
    // The axis, computed on the first call; nothing when the source cannot give it.
    const AxisMap *map(Axis axis) const;
    // Whether `map(axis)` would return at once.
    bool computed(Axis axis) const;

private:
    std::size_t m_rows, m_cols;
    Source m_source;
    mutable std::array<std::once_flag, 4> m_once;
    mutable std::array<std::atomic<bool>, 4> m_done{};
    mutable std::array<std::optional<AxisMap>, 4> m_maps;
};

} // namespace ombrix::raster
