#include "ellipseroi.h"

#include <QGraphicsItem>

namespace ombrix::mask {

EllipseROI::EllipseROI(QPointF position, QSizeF size, bool removable) : EllipseROI(kType, position, size, removable)
{
    addRotateHandle({1, 0.5}, {0.5, 0.5});
    addScaleHandle({kRimDiagonal, kRimDiagonal}, {0.5, 0.5});
}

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
    if (!invertStateUsable(state) || !EllipseItem::setState(state))
        return false;
    setInvertState(state);
    return true;
}

std::optional<raster::Region> EllipseROI::getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const
{
    raster::Ellipse inImage = ellipse();
    const QPointF corner = imageItem->mapFromScene(inImage.pos.x, inImage.pos.y);
    inImage.pos = {corner.x(), corner.y()};
    return raster::ellipseRegion(image, inImage);
}

CircleROI::CircleROI(QPointF position, QSizeF size, bool removable) : EllipseROI(kType, position, size, removable)
{
    setAspectLocked(true);
    addScaleHandle({kRimDiagonal, kRimDiagonal}, {0.5, 0.5});
}

} // namespace ombrix::mask
