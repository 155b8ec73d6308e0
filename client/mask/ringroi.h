// The editor's ring, arc or sector: the pixels whose centres lie in a range of 2theta or q (and of the
// azimuth), in the geometry the editor holds. The editor draws its outline from that geometry; the ring
// itself is edited by typing its bounds, not by dragging.
#pragma once

#include "invertibleroi.h"
#include "roiitem.h"
#include "shapestate.h"

#include <QPainterPath>

namespace ombrix::mask {

class RingROI : public RoiItem, public InvertibleROI
{
    Q_OBJECT
public:
    static constexpr const char *kType = shapetype::kRing;

    explicit RingROI(const raster::Ring &ring, bool removable = false);

    RoiItem *item() override { return this; }
    const RoiItem *item() const override { return this; }

    const raster::Ring &ring() const { return m_ring; }
    void setRing(const raster::Ring &ring);
    // The outline to draw, in image coordinates; empty while the editor has no geometry for it.
    void setOutline(const QPainterPath &outline);

    raster::Geometry geometry() const override { return m_ring; }
    // "unit": "t", "q" or "a"; "radial": [low, high] or null; "chi": [from, to] or null (degrees).
    Json saveState() const override;
    bool setState(const Json &state) override;
    void translate(QPointF) override {} // a ring sits where the geometry puts it
    QMenu *getMenu() override;
    // A ring has no rectangle to sample: nothing.
    std::optional<raster::Region> getArrayRegion(const NdArray &image, const QGraphicsItem *imageItem) const override;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;

signals:
    // The user asks to type the ring's bounds again (menu entry or double-click).
    void sigEditRequested(ombrix::mask::RingROI *ring);

protected:
    void placeHandles() override {}
    void moveHandle(RoiHandle *, QPointF, Qt::KeyboardModifiers) override {}
    QPainterPath outline() const override { return m_outline; }
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

private:
    raster::Ring m_ring;
    QPainterPath m_outline;
    QPainterPath m_grab; // the outline widened for hit tests, kept: outlines of large rings are long
    bool m_editAdded = false;
};

} // namespace ombrix::mask
