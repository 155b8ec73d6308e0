// A translucent picture of a mask over the image it belongs to: masked pixels tinted, the others clear.
#pragma once

#include "ndarray.h"

#include <QGraphicsItem>
#include <QImage>

namespace ombrix::mask {

class MaskOverlayItem : public QGraphicsItem
{
public:
    explicit MaskOverlayItem(QGraphicsItem *parent = nullptr);

    // Shows a 2-D int8 mask (nonzero = masked) in the image's placement: element (i, j) covers x from i to
    // i + 1 and y from j to j + 1. Anything else clears the overlay.
    void setMask(const NdArray &mask);
    void clear();
    // Whether the pixel (i, j) is drawn as masked.
    bool isMaskedAt(int i, int j) const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    // Kept while the image size stays, so that a new preview reuses its pages.
    QImage m_picture;
};

} // namespace ombrix::mask
