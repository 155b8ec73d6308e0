/*
 * Fills an axis lazily from the source and derives the block bounds from its values. map() does
 * the work under that axis's once_flag, stores the result and then raises the done flag, which
 * computed() reads without waiting. An axis that the source declines, or gives at the wrong
 * length, stays empty on later calls too, because the once_flag is spent.
 */
#include "scatteringmaps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::raster {

ScatteringMaps::ScatteringMaps(std::size_t rows, std::size_t cols, Source source)
    : m_rows(rows), m_cols(cols), m_source(std::move(source))
{}

const AxisMap *ScatteringMaps::map(Axis axis) const
{
    const auto a = static_cast<std::size_t>(axis);
    std::call_once(m_once[a], [&] {
        std::optional<std::vector<double>> values = m_source ? m_source(axis) : std::nullopt;
        if (values && values->size() == m_rows * m_cols) {
            AxisMap map;
            map.values = std::move(*values);
            const std::size_t blocks = blocksPerRow();
            // Starting from +inf and -inf leaves low > high for a block of nothing but NaN.
            map.blockLow.assign(m_rows * blocks, std::numeric_limits<double>::infinity());
            map.blockHigh.assign(m_rows * blocks, -std::numeric_limits<double>::infinity());
            for (std::size_t i = 0; i < m_rows; ++i) {
                const double *row = map.values.data() + i * m_cols;
                for (std::size_t b = 0; b < blocks; ++b) {
                    double low = map.blockLow[i * blocks + b], high = map.blockHigh[i * blocks + b];
                    // The last block may be short: 100 columns make 2 blocks, the second covering
                    // columns 64 to 99.
                    const std::size_t end = std::min(m_cols, (b + 1) * AxisMap::kBlock);
                    for (std::size_t j = b * AxisMap::kBlock; j < end; ++j) {
                        // fmin/fmax leave NaN out
                        low = std::fmin(low, row[j]);
                        high = std::fmax(high, row[j]);
                    }
                    map.blockLow[i * blocks + b] = low;
                    map.blockHigh[i * blocks + b] = high;
                }
            }
            m_maps[a].emplace(std::move(map));
        }
        // Set for an empty axis as well, so computed() means settled, not available.
        m_done[a].store(true, std::memory_order_release);
    });
    return m_maps[a] ? &*m_maps[a] : nullptr;
}

bool ScatteringMaps::computed(Axis axis) const
{
    return m_done[static_cast<std::size_t>(axis)].load(std::memory_order_acquire);
}

} // namespace ombrix::raster
