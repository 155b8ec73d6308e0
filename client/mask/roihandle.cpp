/*
 * Draws a small grip on a region item and passes the mouse on to that item. The handle keeps only
 * its kind and hover state; a left press, the moves and the release become beginHandleDrag,
 * dragHandle and endHandleDrag on the owner, which decides what they mean.
 */
#include "roihandle.h"

#include "roiitem.h"

#include <QCursor>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

namespace ombrix::mask {

namespace {

constexpr double kRadius = 5; // screen pixels

} // namespace

RoiHandle::RoiHandle(Kind kind, RoiItem *owner) : QGraphicsItem(owner), m_kind(kind)
{
    // Keeps the handle the same size at any zoom, which is why kRadius is in screen pixels.
    setFlag(ItemIgnoresTransformations);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setCursor(kind == Kind::Rotate ? Qt::CrossCursor : Qt::SizeAllCursor);
    setZValue(1);
}

RoiItem *RoiHandle::owner() const
{
    // The cast relies on the parent given to the constructor, so a handle must not be moved to
    // another kind of parent.
    return static_cast<RoiItem *>(parentItem());
}

QRectF RoiHandle::boundingRect() const
{
    // One pixel more than the radius on each side leaves room for the pen: 12 by 12 around a box
    // of 10 by 10.
    return QRectF(-kRadius - 1, -kRadius - 1, 2 * kRadius + 2, 2 * kRadius + 2);
}

QPainterPath RoiHandle::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void RoiHandle::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const QRectF box(-kRadius, -kRadius, 2 * kRadius, 2 * kRadius);
    QColor colour = owner()->outlineColour();
    painter->setPen(QPen(Qt::black, 1));
    painter->setBrush(m_hovered ? colour.lighter(150) : colour);
    if (m_kind == Kind::Scale)
        painter->drawRect(box);
    else
        painter->drawEllipse(m_kind == Kind::Vertex ? box.adjusted(1, 1, -1, -1) : box);
}

void RoiHandle::hoverEnterEvent(QGraphicsSceneHoverEvent *)
{
    m_hovered = true;
    update();
}

void RoiHandle::hoverLeaveEvent(QGraphicsSceneHoverEvent *)
{
    m_hovered = false;
    update();
}

void RoiHandle::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // An ignored press does not make this item the mouse grabber, so other buttons start no drag.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    owner()->beginHandleDrag(this);
    event->accept();
}

void RoiHandle::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    owner()->dragHandle(this, event->scenePos(), event->modifiers());
}

void RoiHandle::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        owner()->endHandleDrag(this);
}

void RoiHandle::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    if (!owner()->showHandleMenu(this, event->screenPos()))
        event->ignore();
}

} // namespace ombrix::mask
