// The editor's ellipse and circle shapes.
#pragma once

#include "ellipseitem.h"
#include "invertibleroi.h"
#include "shapestate.h"

namespace ombrix::mask {

// Turned by a handle on the right of its rectangle and scaled freely by one on its rim, both about its centre.
class EllipseROI : public EllipseItem, public InvertibleROI
{
    Q_OBJECT
public:
    static constexpr const char *kType = shapetype::kEllipse;

    EllipseROI(QPointF position, QSizeF size, bool removable = false);

    RoiItem *item() override { return this; }
    const RoiItem *item() const override { return this; }
    QMenu *getMenu() override;
    Json saveState() const override;
    bool setState(const Json &state) override;
    // Over the ellipse's own rectangle, turned with it, zero outside the ellipse.
    std::optional<raster::Region> getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const override;

    // The point of the rim on the rectangle's diagonal, relative to the rectangle: 0.5 + 0.5 cos 45 degrees.
    static constexpr double kRimDiagonal = 0.8535533905932737;

protected:
    // For shapes that place their own handles.
    EllipseROI(const char *typeName, QPointF position, QSizeF size, bool removable);
};

// An ellipse whose width and height stay in ratio, scaled by one handle on its rim about its centre.
class CircleROI : public EllipseROI
{
    Q_OBJECT
public:
    static constexpr const char *kType = shapetype::kCircle;

    CircleROI(QPointF position, QSizeF size, bool removable = false);
};

// A rectangle, scaled by a handle at each of two opposite corners about the other and turned about its
// centre by a handle on its right edge. Its state has the ellipse's entries.
class RectROI : public EllipseItem, public InvertibleROI
{
    Q_OBJECT
public:
    static constexpr const char *kType = shapetype::kRectangle;

    RectROI(QPointF position, QSizeF size, bool removable = false);

    RoiItem *item() override { return this; }
    const RoiItem *item() const override { return this; }
    QMenu *getMenu() override;
    Json saveState() const override;
    bool setState(const Json &state) override;
    // Over the rectangle, turned with it.
    std::optional<raster::Region> getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const override;
    raster::Geometry geometry() const override;

protected:
    QPainterPath outline() const override;
};

} // namespace ombrix::mask
