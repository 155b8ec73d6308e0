/*
 * Holds the scattering maps for one geometry text and frame shape and hands them out by axis.
 * ready() only looks, now() computes on the calling thread, and job() returns a function that
 * fills the same shared maps elsewhere. Once a job has run, ready() finds its axes, unless
 * setSource has changed the source meanwhile.
 */
#include "ringmaps.h"

#include "ponimaps.h"

#include <algorithm>
#include <variant>

namespace ombrix::mask {

void RingMaps::setSource(const std::string &poni, std::size_t rows, std::size_t cols)
{
    // An unchanged source keeps the axes already computed, and also the problem text of a geometry
    // that failed.
    if (poni == m_poni && rows == m_rows && cols == m_cols)
        return;
    m_poni = poni;
    m_rows = rows;
    m_cols = cols;
    m_maps.reset();
    m_problem.clear();
    if (poni.empty())
        return;
    auto made = raster::mapsFromPoni(poni, rows, cols);
    if (auto *maps = std::get_if<std::shared_ptr<const raster::ScatteringMaps>>(&made))
        m_maps = std::move(*maps);
    else
        m_problem = std::move(std::get<std::string>(made));
}

const raster::ScatteringMaps *RingMaps::ready(const std::vector<raster::Axis> &axes) const
{
    if (!m_maps || !std::all_of(axes.begin(), axes.end(), [&](raster::Axis a) { return m_maps->computed(a); }))
        return nullptr;
    return m_maps.get();
}

const raster::ScatteringMaps *RingMaps::now(const std::vector<raster::Axis> &axes) const
{
    if (!m_maps)
        return nullptr;
    for (raster::Axis a : axes)
        m_maps->map(a);
    return m_maps.get();
}

std::function<void()> RingMaps::job(const std::vector<raster::Axis> &axes) const
{
    if (!m_maps || ready(axes))
        return {};
    // The job holds the maps it fills: they stay alive when the source changes while it runs.
    return [maps = m_maps, axes] {
        for (raster::Axis a : axes)
            maps->map(a);
    };
}

} // namespace ombrix::mask
