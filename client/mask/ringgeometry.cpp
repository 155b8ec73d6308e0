#include "ringgeometry.h"

#include "ponimaps.h"

#include <algorithm>

namespace ombrix::mask {

RingGeometry::RingGeometry(QObject *parent) : QObject(parent)
{
    m_worker.setMaxThreadCount(1);
}

RingGeometry::~RingGeometry()
{
    m_worker.waitForDone();
}

QString RingGeometry::setSource(const std::string &poni, std::size_t rows, std::size_t cols)
{
    if (poni == m_poni && rows == m_rows && cols == m_cols)
        return m_problem;
    m_poni = poni;
    m_rows = rows;
    m_cols = cols;
    m_maps.reset();
    m_problem.clear();
    auto made = raster::mapsFromPoni(poni, rows, cols);
    if (auto *maps = std::get_if<std::shared_ptr<const raster::ScatteringMaps>>(&made))
        m_maps = std::move(*maps);
    else
        m_problem = QString::fromStdString(std::get<std::string>(made));
    return m_problem;
}

const raster::ScatteringMaps *RingGeometry::maps(const std::vector<raster::Axis> &axes)
{
    if (!m_maps)
        return nullptr;
    if (std::all_of(axes.begin(), axes.end(), [&](raster::Axis a) { return m_maps->computed(a); }))
        return m_maps.get();
    // One computation at a time; when it ends, `ready` makes the caller ask again, and what is still missing
    // (axes of a newer geometry) is computed then.
    if (!m_computing) {
        m_computing = true;
        m_worker.start([this, maps = m_maps, axes] {
            for (raster::Axis a : axes)
                maps->map(a);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_computing = false;
                    emit ready();
                },
                Qt::QueuedConnection);
        });
    }
    return nullptr;
}

const raster::ScatteringMaps *RingGeometry::mapsNow(const std::vector<raster::Axis> &axes)
{
    if (!m_maps)
        return nullptr;
    // An axis the worker is computing is waited for, not computed twice.
    for (raster::Axis a : axes)
        m_maps->map(a);
    return m_maps.get();
}

} // namespace ombrix::mask
