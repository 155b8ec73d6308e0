#include "ringroi.h"

#include "statefields.h"

#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainterPathStroker>

namespace ombrix::mask {

namespace {

constexpr double kGrabWidth = 3; // image pixels either side of the outline

std::optional<raster::Axis> unitByTag(const Json &tag)
{
    for (raster::Axis unit : {raster::Axis::TwoThetaDeg, raster::Axis::QnmInv, raster::Axis::QAInv})
        if (tag == RingROI::unitTag(unit))
            return unit;
    return std::nullopt;
}

// A [low, high] pair, null for none; false when the entry is neither.
bool rangeEntry(const Json &state, const char *key, std::optional<raster::Range> &out)
{
    const auto it = state.find(key);
    if (it == state.end() || it->is_null()) {
        out.reset();
        return true;
    }
    const auto pair = numberPair(*it);
    if (!pair)
        return false;
    out = raster::Range{pair->x, pair->y};
    return true;
}

Json rangeJson(const std::optional<raster::Range> &range)
{
    return range ? pairJson({range->low, range->high}) : Json(nullptr);
}

} // namespace

RingROI::RingROI(const raster::Ring &ring, bool removable) : RoiItem(removable), InvertibleROI(kType), m_ring(ring)
{
    setToolTip(tr("A ring in the editor's geometry: double-click or use the context menu to change its "
                  "range; Delete removes it"));
    setCursor(Qt::PointingHandCursor);
}

const char *RingROI::unitTag(raster::Axis unit)
{
    switch (unit) {
    case raster::Axis::TwoThetaDeg:
        return "t";
    case raster::Axis::QAInv:
        return "a";
    default:
        return "q";
    }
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
    stroker.setWidth(2 * kGrabWidth);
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
    Json state{{"unit", unitTag(m_ring.unit)}, {"radial", rangeJson(m_ring.radial)}, {"chi", rangeJson(m_ring.chi)}};
    state["type"] = InvertibleROI::type;
    saveStateI(state);
    return state;
}

bool RingROI::setState(const Json &state)
{
    if (!invertStateUsable(state) || !state.is_object())
        return false;
    raster::Ring ring;
    const auto unit = state.find("unit");
    if (unit == state.end() || !unitByTag(*unit) || !rangeEntry(state, "radial", ring.radial) ||
        !rangeEntry(state, "chi", ring.chi) || (!ring.radial && !ring.chi))
        return false;
    ring.unit = *unitByTag(*unit);
    m_ring = ring;
    setInvertState(state);
    emit sigRegionChangeFinished(this);
    return true;
}

QMenu *RingROI::getMenu()
{
    QMenu *menu = RoiItem::getMenu();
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
