/*
 * Builds the editor's ellipse, circle and rectangle from the shared placement in EllipseItem and
 * the invert option in InvertibleROI. The constructors choose the handles, while the state methods
 * add the type and invert entries to the base's placement. For masking, getArrayRegion() moves the
 * shape from scene to image item coordinates before cutting out its pixels.
 */
#include "ellipseroi.h"

#include <QGraphicsItem>
#include <QPainterPath>
#include <QTransform>

namespace ombrix::mask {

EllipseROI::EllipseROI(QPointF position, QSizeF size, bool removable) : EllipseROI(kType, position, size, removable)
{
    addRotateHandle({1, 0.5}, {0.5, 0.5});
    addScaleHandle({kRimDiagonal, kRimDiagonal}, {0.5, 0.5});
}

// Adds no handles, so CircleROI can go without the rotate handle that the public constructor
// places.
EllipseROI::EllipseROI(const char *typeName, QPointF position, QSizeF size, bool removable)
    : EllipseItem(position, size, removable), InvertibleROI(typeName)
{}

QMenu *EllipseROI::getMenu()
{
    return withInvertAction(EllipseItem::getMenu());
}

Json EllipseROI::saveState() const
{
    Json state = EllipseItem::saveState();
    state["type"] = InvertibleROI::type;
    saveStateI(state);
    return state;
}

bool EllipseROI::setState(const Json &state)
{
    // The invert entries are checked before the base applies anything, so a refused state leaves
    // the shape wholly unchanged.
    if (!invertStateUsable(state) || !EllipseItem::setState(state))
        return false;
    setInvertState(state);
    return true;
}

std::optional<raster::Region> EllipseROI::getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const
{
    raster::Ellipse inImage = ellipse();
    // Only the corner is mapped; size and angle pass through as they are, which presumes an image
    // item that is shifted but not scaled or turned against the scene.
    const QPointF corner = imageItem->mapFromScene(inImage.pos.x, inImage.pos.y);
    inImage.pos = {corner.x(), corner.y()};
    return raster::ellipseRegion(image, inImage);
}

CircleROI::CircleROI(QPointF position, QSizeF size, bool removable) : EllipseROI(kType, position, size, removable)
{
    // Locks whatever ratio the given size has; a circle needs equal width and height from the
    // caller.
    setAspectLocked(true);
    addScaleHandle({kRimDiagonal, kRimDiagonal}, {0.5, 0.5});
}

RectROI::RectROI(QPointF position, QSizeF size, bool removable)
    : EllipseItem(position, size, removable), InvertibleROI(kType)
{
    // Each corner handle scales about the opposite corner, which therefore stays put.
    addScaleHandle({1, 1}, {0, 0});
    addScaleHandle({0, 0}, {1, 1});
    addRotateHandle({1, 0.5}, {0.5, 0.5});
}

QMenu *RectROI::getMenu()
{
    return withInvertAction(EllipseItem::getMenu());
}

Json RectROI::saveState() const
{
    Json state = EllipseItem::saveState();
    state["type"] = InvertibleROI::type;
    saveStateI(state);
    return state;
}

bool RectROI::setState(const Json &state)
{
    if (!invertStateUsable(state) || !EllipseItem::setState(state))
        return false;
    setInvertState(state);
    return true;
}

raster::Geometry RectROI::geometry() const
{
    const raster::Ellipse &box = ellipse();
    // Same placement, but as a Rectangle; getArrayRegion() relies on this type, since std::get
    // throws on another.
    return raster::Rectangle{box.pos, box.width, box.height, box.angle};
}

std::optional<raster::Region> RectROI::getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const
{
    raster::Polygon corners = raster::cornersOf(std::get<raster::Rectangle>(geometry()));
    // Every corner is mapped by itself, so the item's scale and turn carry over as well.
    for (raster::Point &v : corners.vertices) {
        const QPointF p = imageItem->mapFromScene(v.x, v.y);
        v = {p.x(), p.y()};
    }
    return raster::polygonRegion(image, corners);
}

QPainterPath RectROI::outline() const
{
    const raster::Ellipse &box = ellipse();
    QPainterPath path;
    path.addRect(QRectF(0, 0, box.width, box.height));
    QTransform place;
    place.translate(box.pos.x, box.pos.y);
    place.rotate(box.angle);
    return place.map(path);
}

} // namespace ombrix::mask
