// The scattering maps that the mask editor's rings are drawn in, computed on a worker thread: a detector of 16M
// pixels takes seconds, during which the editor must stay usable and show that it waits.
#pragma once

#include "scatteringmaps.h"

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QThreadPool>

namespace ombrix::mask {

class RingGeometry : public QObject
{
    Q_OBJECT

public:
    explicit RingGeometry(QObject *parent = nullptr);
    // Waits for a computation under way: it uses maps this object owns.
    ~RingGeometry() override;

    // The geometry (PONI text) and frame shape the maps are for; maps of another source are dropped. Returns
    // why the text is no usable geometry, or an empty text.
    QString setSource(const std::string &poni, std::size_t rows, std::size_t cols);
    // The maps when each of `axes` is computed. Otherwise nothing, and the missing axes are computed on the
    // worker thread, after which `ready` is emitted.
    const raster::ScatteringMaps *maps(const std::vector<raster::Axis> &axes);
    // The maps with each of `axes` computed, waiting here for them when needed.
    const raster::ScatteringMaps *mapsNow(const std::vector<raster::Axis> &axes);
    bool computing() const { return m_computing; }

signals:
    void ready();

private:
    std::shared_ptr<const raster::ScatteringMaps> m_maps;
    std::string m_poni;
    std::size_t m_rows = 0, m_cols = 0;
    QString m_problem;
    bool m_computing = false;
    QThreadPool m_worker; // last member: destroyed first, so no task outlives the maps it fills
};

} // namespace ombrix::mask
