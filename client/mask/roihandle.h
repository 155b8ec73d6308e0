// A drag handle of an editable shape. It only reports presses, drags and releases to its shape, which
// decides what they do; it stays the same size on screen at every zoom.
#pragma once

#include <QGraphicsItem>
#include <QPointF>

namespace ombrix::mask {

class RoiItem;

class RoiHandle : public QGraphicsItem
{
public:
    enum class Kind
    {
        Vertex, // moves one vertex of a polygon
        Scale,  // scales the shape about a fixed point
        Rotate, // turns the shape about a fixed point
    };

    // `position` and `centre` are relative to the shape's own rectangle ((0, 0) one corner, (1, 1) the other)
    // for scale and rotate handles; a vertex handle keeps the vertex's index in `index`.
    RoiHandle(Kind kind, RoiItem *owner);

    Kind kind() const { return m_kind; }
    QPointF position;
    QPointF centre{0.5, 0.5};
    int index = -1;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;

private:
    RoiItem *owner() const;

    Kind m_kind;
    bool m_hovered = false;
};

} // namespace ombrix::mask
