/*
 * Keeps an ellipse as a corner, a width, a height and an angle, and turns handle drags into new
 * values of these. Handles are stored as fractions of the shape's own rectangle, so they can be
 * placed afresh from the ellipse at any time. A drag first copies the ellipse in startDrag(); each
 * moveHandle() then computes a new one from that copy and passes it to setEllipse().
 */
#include "ellipseitem.h"

#include "shapestate.h"

#include <cmath>

#include <QPainterPath>
#include <QTransform>

namespace ombrix::mask {

namespace {

constexpr double kSnapDegrees = 15; // turning with Shift held goes in these steps

raster::Point operator-(raster::Point a, raster::Point b)
{
    return {a.x - b.x, a.y - b.y};
}

// The point of the ellipse's own rectangle at relative position `rel`, in the rectangle's own axes.
raster::Point local(const raster::Ellipse &e, QPointF rel)
{
    return {rel.x() * e.width, rel.y() * e.height};
}

// The ellipse with the given extents and turn whose relative point `centre` lies at `fixed` (image coordinates).
raster::Ellipse placedAbout(raster::Ellipse e, QPointF centre, raster::Point fixed)
{
    // With the corner at the origin, toImage() yields just the turned offset from corner to
    // centre. An unturned 40 by 20 ellipse with centre (0.5, 0.5) has offset (20, 10), so a fixed
    // point of (100, 50) puts the corner at (80, 40).
    e.pos = {0, 0};
    const raster::Point offset = raster::toImage(e, local(e, centre));
    e.pos = fixed - offset;
    return e;
}

} // namespace

EllipseItem::EllipseItem(QPointF position, QSizeF size, bool removable, QGraphicsItem *parent)
    : RoiItem(removable, parent), m_ellipse{{position.x(), position.y()}, size.width(), size.height(), 0}
{
    geometryChanged();
}

void EllipseItem::setEllipse(const raster::Ellipse &ellipse)
{
    m_ellipse = ellipse;
    geometryChanged();
}

RoiHandle *EllipseItem::addScaleHandle(QPointF position, QPointF centre)
{
    RoiHandle *handle = addHandle(RoiHandle::Kind::Scale);
    handle->position = position;
    handle->centre = centre;
    // The new handle gets its fractions only after addHandle(), so it must be placed here to sit
    // on the shape at once.
    placeHandles();
    return handle;
}

RoiHandle *EllipseItem::addRotateHandle(QPointF position, QPointF centre)
{
    RoiHandle *handle = addHandle(RoiHandle::Kind::Rotate);
    handle->position = position;
    handle->centre = centre;
    placeHandles();
    return handle;
}

void EllipseItem::placeHandles()
{
    for (RoiHandle *handle : handles()) {
        const raster::Point p = raster::toImage(m_ellipse, local(m_ellipse, handle->position));
        handle->setPos(p.x, p.y);
    }
}

QPainterPath EllipseItem::outline() const
{
    QPainterPath path;
    path.addEllipse(QRectF(0, 0, m_ellipse.width, m_ellipse.height));
    QTransform place;
    // QTransform applies the later call to the points first: the path is turned about its own
    // corner, not its centre, and then moved to pos.
    place.translate(m_ellipse.pos.x, m_ellipse.pos.y);
    place.rotate(m_ellipse.angle);
    return place.map(path);
}

void EllipseItem::translate(QPointF delta)
{
    m_ellipse.pos.x += delta.x();
    m_ellipse.pos.y += delta.y();
    geometryChanged();
}

void EllipseItem::startDrag(RoiHandle *)
{
    m_atDragStart = m_ellipse;
}

void EllipseItem::moveHandle(RoiHandle *handle, QPointF scenePos, Qt::KeyboardModifiers modifiers)
{
    // Every step starts again from the shape at the press, so a long drag does not accumulate rounding.
    const raster::Ellipse &start = m_atDragStart;
    const raster::Point fixedLocal = local(start, handle->centre);
    const raster::Point fixed = raster::toImage(start, fixedLocal);
    const raster::Point pointer{scenePos.x(), scenePos.y()};
    raster::Ellipse next = start;
    if (handle->kind() == RoiHandle::Kind::Rotate) {
        const raster::Point from = raster::toImage(start, local(start, handle->position)) - fixed;
        const raster::Point to = pointer - fixed;
        double angle = start.angle + (std::atan2(to.y, to.x) - std::atan2(from.y, from.x)) * 180 / M_PI;
        // Shift rounds the final angle, not the turn: a shape at 10 degrees turned by 12 reaches
        // 22 and snaps to 15.
        if (modifiers & Qt::ShiftModifier)
            angle = std::round(angle / kSnapDegrees) * kSnapDegrees;
        // Brings the angle into -180 to 180, so 190 becomes -170; this also absorbs the jump of
        // atan2 at half a turn.
        next.angle = std::remainder(angle, 360.0);
    } else {
        // Both vectors are in the rectangle's own axes, so a turned shape scales along its own
        // sides.
        const raster::Point was = local(start, handle->position) - fixedLocal;
        const raster::Point now = raster::toLocal(start, pointer) - fixedLocal;
        // A handle level with the fixed point on one axis says nothing about that axis, which
        // keeps its size.
        double sx = was.x != 0 ? now.x / was.x : 1;
        double sy = was.y != 0 ? now.y / was.y : 1;
        if (m_aspectLocked) {
            // One factor for both axes: the pointer's progress along the line from the fixed point to the handle.
            const double length2 = was.x * was.x + was.y * was.y;
            // For was (20, 10) and now (30, 10) this gives 700 / 500 = 1.4 for both axes.
            sx = sy = length2 > 0 ? (now.x * was.x + now.y * was.y) / length2 : 1;
        }
        // The shorter side sets the locked limit, so that both sides stop together: 40 by 20
        // shrinks to 2 by 1. Dragging past the fixed point gives a negative factor, which ends at
        // the same limit instead of flipping the shape.
        const double minScale = kMinSize / std::min(start.width, start.height);
        next.width = start.width * std::max(sx, m_aspectLocked ? minScale : kMinSize / start.width);
        next.height = start.height * std::max(sy, m_aspectLocked ? minScale : kMinSize / start.height);
    }
    setEllipse(placedAbout(next, handle->centre, fixed));
}

Json EllipseItem::saveState() const
{
    return ellipseJson(m_ellipse);
}

bool EllipseItem::setState(const Json &state)
{
    const auto ellipse = ellipseState(state);
    // An unusable state leaves the ellipse untouched and emits nothing.
    if (!ellipse)
        return false;
    setEllipse(*ellipse);
    emit sigRegionChangeFinished(this);
    return true;
}

} // namespace ombrix::mask
