// An editable ellipse: dragged by its body, scaled and turned by handles placed relative to its own
// rectangle, each acting about a fixed point of that rectangle. Rectangles share the same placement and
// handles, drawing and covering their whole rectangle instead.
#pragma once

#include "roiitem.h"

namespace ombrix::mask {

class EllipseItem : public RoiItem
{
    Q_OBJECT
public:
    // `position` is the corner where the ellipse's own rectangle begins, `size` its width and height.
    EllipseItem(QPointF position, QSizeF size, bool removable, QGraphicsItem *parent = nullptr);

    // The placement of the shape's own rectangle (an ellipse inscribed in it for this class).
    const raster::Ellipse &ellipse() const { return m_ellipse; }
    void setEllipse(const raster::Ellipse &ellipse);
    // With the ratio locked, scaling keeps the ratio of width to height.
    void setAspectLocked(bool locked) { m_aspectLocked = locked; }
    bool aspectLocked() const { return m_aspectLocked; }
    RoiHandle *addScaleHandle(QPointF position, QPointF centre);
    RoiHandle *addRotateHandle(QPointF position, QPointF centre);

    raster::Geometry geometry() const override { return m_ellipse; }
    // "pos": [x, y] of the rectangle's first corner, "size": [width, height], "angle": degrees.
    Json saveState() const override;
    bool setState(const Json &state) override;
    void translate(QPointF delta) override;

    static constexpr double kMinSize = 1;

protected:
    void placeHandles() override;
    void startDrag(RoiHandle *handle) override;
    void moveHandle(RoiHandle *handle, QPointF scenePos, Qt::KeyboardModifiers modifiers) override;
    QPainterPath outline() const override;

private:
    raster::Ellipse m_ellipse;
    raster::Ellipse m_atDragStart;
    bool m_aspectLocked = false;
};

} // namespace ombrix::mask
