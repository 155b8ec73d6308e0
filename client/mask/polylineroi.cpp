/*
 * Combines the editable polygon with the invert option and cuts its region out of an image.
 */
#include "polylineroi.h"

#include <QGraphicsItem>

namespace ombrix::mask {

PolyLineROI::PolyLineROI(const std::vector<QPointF> &vertices, bool closed, std::optional<QPointF> position,
                         bool removable)
    : PolygonItem(vertices, closed, position, removable), InvertibleROI(kType)
{}

QMenu *PolyLineROI::getMenu()
{
    return withInvertAction(PolygonItem::getMenu());
}

Json PolyLineROI::saveState() const
{
    Json state = PolygonItem::saveState();
    state["type"] = InvertibleROI::type;
    saveStateI(state);
    return state;
}

bool PolyLineROI::setState(const Json &state)
{
    // The invert part is checked first because PolygonItem::setState already replaces the
    // vertices; a refused state thus changes nothing.
    if (!invertStateUsable(state) || !PolygonItem::setState(state))
        return false;
    setInvertState(state);
    return true;
}

std::optional<raster::Region> PolyLineROI::getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const
{
    raster::Polygon inImage = polygon();
    // The vertices are scene coordinates, so a copy is mapped into the image item's own system.
    for (raster::Point &v : inImage.vertices) {
        const QPointF p = imageItem->mapFromScene(v.x, v.y);
        v = {p.x(), p.y()};
    }
    return raster::polygonRegion(image, inImage);
}

} // namespace ombrix::mask
