// The editor's closed polygon shape.
#pragma once

#include "invertibleroi.h"
#include "polygonitem.h"
#include "shapestate.h"

namespace ombrix::mask {

class PolyLineROI : public PolygonItem, public InvertibleROI
{
    Q_OBJECT
public:
    static constexpr const char *kType = shapetype::kPolygon;

    PolyLineROI(const std::vector<QPointF> &vertices, bool closed = false, std::optional<QPointF> position = {},
                bool removable = false);

    RoiItem *item() override { return this; }
    const RoiItem *item() const override { return this; }
    QMenu *getMenu() override;
    Json saveState() const override;
    bool setState(const Json &state) override;
    // Over the polygon's bounding rectangle, zero outside the polygon.
    std::optional<raster::Region> getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const override;
};

} // namespace ombrix::mask
