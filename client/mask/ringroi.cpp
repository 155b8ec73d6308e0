/*
 * Shows a ring as an outline that can be clicked but not dragged. The ring's bounds and its drawn
 * outline are separate state: setRing and setState change the bounds and emit
 * sigRegionChangeFinished, and the outline stays as it is until setOutline is called.
 */
#include "ringroi.h"

#include "shapestate.h"

#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainterPathStroker>

namespace ombrix::mask {

namespace {

constexpr double kRingGrabWidth = 3; // image pixels either side of the outline

} // namespace

RingROI::RingROI(const raster::Ring &ring, bool removable) : RoiItem(removable), InvertibleROI(kType), m_ring(ring)
{
    setToolTip(tr("A ring in the editor's geometry: double-click or use the context menu to change its "
                  "range; Delete removes it"));
    setCursor(Qt::PointingHandCursor);
}

void RingROI::setRing(const raster::Ring &ring)
{
    m_ring = ring;
    emit sigRegionChangeFinished(this);
}

void RingROI::setOutline(const QPainterPath &outline)
{
    prepareGeometryChange();
    m_outline = outline;
    QPainterPathStroker stroker;
    // The stroke's width counts both sides, so 2 * 3 = 6 reaches 3 pixels either way. Only this
    // band is hit, not the area the ring encloses.
    stroker.setWidth(2 * kRingGrabWidth);
    m_grab = stroker.createStroke(outline);
    update();
}

QRectF RingROI::boundingRect() const
{
    return m_grab.boundingRect();
}

QPainterPath RingROI::shape() const
{
    return m_grab;
}

Json RingROI::saveState() const
{
    Json state = ringJson(m_ring);
    state["type"] = InvertibleROI::type;
    saveStateI(state);
    return state;
}

bool RingROI::setState(const Json &state)
{
    const auto ring = ringState(state);
    // Both parts are checked before either is stored, and the signal comes last, so listeners see
    // the complete new state.
    if (!ring || !invertStateUsable(state))
        return false;
    m_ring = *ring;
    setInvertState(state);
    emit sigRegionChangeFinished(this);
    return true;
}

QMenu *RingROI::getMenu()
{
    QMenu *menu = RoiItem::getMenu();
    // The entry is added on the first call only; asking for the menu again must not repeat it.
    if (!m_editAdded) {
        m_editAdded = true;
        QAction *edit = menu->addAction(tr("Edit range..."));
        connect(edit, &QAction::triggered, this, [this] { emit sigEditRequested(this); });
    }
    return withInvertAction(menu);
}

std::optional<raster::Region> RingROI::getArrayRegion(const NdArray &, const QGraphicsItem *) const
{
    return std::nullopt;
}

void RingROI::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    emit sigEditRequested(this);
    event->accept();
}

} // namespace ombrix::mask
