// An editable polygon: vertices dragged by their handles, the whole polygon dragged by its body, a vertex
// added by a double-click on an edge and removed from its handle's menu.
#pragma once

#include "roiitem.h"

#include <optional>

namespace ombrix::mask {

class PolygonItem : public RoiItem
{
    Q_OBJECT
public:
    // With a position, the vertices are relative to it; otherwise they are image coordinates.
    PolygonItem(const std::vector<QPointF> &vertices, bool closed, std::optional<QPointF> position, bool removable,
                QGraphicsItem *parent = nullptr);

    const raster::Polygon &polygon() const { return m_polygon; }
    void setVertex(std::size_t index, QPointF position);
    void insertVertex(std::size_t index, QPointF position);
    // A polygon keeps at least three vertices; false when it has no more.
    bool removeVertex(std::size_t index);

    raster::Geometry geometry() const override { return m_polygon; }
    // "points": the vertices as [x, y] pairs, "closed": whether the last vertex joins the first.
    Json saveState() const override;
    bool setState(const Json &state) override;
    void translate(QPointF delta) override;
    bool showHandleMenu(RoiHandle *handle, QPoint screenPos) override;

protected:
    void placeHandles() override;
    void moveHandle(RoiHandle *handle, QPointF scenePos, Qt::KeyboardModifiers modifiers) override;
    QPainterPath outline() const override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

private:
    void setVertices(std::vector<raster::Point> vertices);

    raster::Polygon m_polygon;
    bool m_closed;
};

} // namespace ombrix::mask
