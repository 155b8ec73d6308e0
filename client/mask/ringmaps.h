// The scattering maps the mask document's rings are drawn in: made for the frame's shape in the document's
// geometry, kept while both stay, each axis computed once. An axis of a 16M-pixel detector takes seconds, so
// besides computing here the maps hand out what is missing as a job for a worker thread, and give the maps
// only once it is done.
#pragma once

#include "scatteringmaps.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::mask {

class RingMaps
{
public:
    // The geometry (PONI text) and frame shape the maps are for; the maps of another source go (a job under
    // way finishes on its own). An empty text means no geometry.
    void setSource(const std::string &poni, std::size_t rows, std::size_t cols);
    // Why the geometry is not usable; empty when it is, or when there is none.
    const std::string &problem() const { return m_problem; }
    // The maps when each of `axes` is computed; nothing otherwise.
    const raster::ScatteringMaps *ready(const std::vector<raster::Axis> &axes) const;
    // The maps with each of `axes` computed here; an axis a job is computing is waited for, not computed twice.
    const raster::ScatteringMaps *now(const std::vector<raster::Axis> &axes) const;
    // Computes what `ready` misses, on whichever thread runs it; empty when nothing is missing or there are
    // no maps.
    std::function<void()> job(const std::vector<raster::Axis> &axes) const;

private:
    std::shared_ptr<const raster::ScatteringMaps> m_maps;
    std::string m_poni;
    std::size_t m_rows = 0, m_cols = 0;
    std::string m_problem;
};

} // namespace ombrix::mask
