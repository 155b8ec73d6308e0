// The mask editor's ring geometry: the PONI file rings are drawn in, and the document's scattering maps of the
// frame in it, computed off the GUI thread by RingWorker.
#include "outline.h"
#include "prompts.h"
#include "ringroi.h"
#include "ringworker.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

QPainterPath ombrix::mask::editor::ringOutline(const RingROI &ring, const raster::ScatteringMaps *maps)
{
    QPainterPath path;
    if (maps)
        for (const raster::Segment &s : raster::coverageOutline(ring.ring(), maps->rows(), maps->cols(), maps)) {
            path.moveTo(s.a.x, s.a.y);
            path.lineTo(s.b.x, s.b.y);
        }
    return path;
}

void WMask::on_geometryButton_clicked()
{
    const QString path = prompts::openFile(this, QStringLiteral("Open geometry file"), m_folder,
                                           QStringLiteral("PONI geometry (*.poni)"));
    if (!path.isEmpty())
        setGeometryFile(path);
}

bool WMask::setGeometryFile(const QString &path)
{
    if (const auto problem = m_doc.openGeometry(localPath(path), QFileInfo(path).fileName().toStdString())) {
        prompts::message(this, Icon::Critical, QStringLiteral("Geometry error"),
                         QStringLiteral("Cannot read geometry %1: %2").arg(path, QString::fromStdString(*problem)));
        return false;
    }
    refreshRings();
    updateLabels();
    schedulePreview();
    commit(QStringLiteral("Geometry %1").arg(QFileInfo(path).fileName()));
    return true;
}

std::string WMask::ringGeometry() const
{
    if (!m_doc.poni().empty() || m_defaultPoni.isEmpty())
        return m_doc.poni();
    QFile file(m_defaultPoni);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

const raster::ScatteringMaps *WMask::scatteringMaps(bool wait) const
{
    if (wait)
        return m_doc.ringMapsNow();
    const raster::ScatteringMaps *maps = m_doc.ringMaps();
    if (!maps)
        m_ringWorker->run(m_doc.ringMapsJob()); // `ready` asks again once the maps are there
    return maps;
}

void WMask::refreshRings()
{
    const bool anyRing = std::any_of(m_roi.begin(), m_roi.end(),
                                     [](const InvertibleROI *shape) { return dynamic_cast<const RingROI *>(shape); });
    if (!anyRing)
        return;
    // While the worker computes the maps, rings have no outline yet; `ready` brings them.
    const raster::ScatteringMaps *maps = scatteringMaps();
    for (InvertibleROI *shape : m_roi)
        if (auto *ring = dynamic_cast<RingROI *>(shape))
            ring->setOutline(ringOutline(*ring, maps));
    updateLabels();
}
