/*
 * Turns a two-dimensional int8 mask into a two-colour indexed image and paints it with the axes
 * exchanged. The image is the only state: a null one means no mask, and the bounds, the pixel
 * query and the painting all read it. Element (i, j) is stored at picture x = j, y = i, so a 2 by
 * 3 mask gives a picture 3 wide and 2 high, with bounds 2 wide and 3 high.
 */
#include "maskoverlay.h"

#include <cstring>
#include <limits>

#include <QPainter>

namespace ombrix::mask {

namespace {

const QRgb kMaskedColour = qRgba(255, 40, 40, 110);

} // namespace

MaskOverlayItem::MaskOverlayItem(QGraphicsItem *parent) : QGraphicsItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

void MaskOverlayItem::setMask(const NdArray &mask)
{
    constexpr auto kMaxExtent = static_cast<std::size_t>(std::numeric_limits<int>::max() / 4);
    if (mask.ndim() != 2 || mask.dtype() != DType::Int8 || mask.isEmpty() || mask.dim(0) > kMaxExtent ||
        mask.dim(1) > kMaxExtent) {
        clear();
        return;
    }
    // The picture is in the array's order (rows down); painting swaps the axes, as the image item does.
    const QSize size(static_cast<int>(mask.dim(1)), static_cast<int>(mask.dim(0)));
    if (m_picture.size() != size) {
        // The scene must be told before the picture is replaced, because boundingRect() follows
        // its size.
        prepareGeometryChange();
        m_picture = QImage(size, QImage::Format_Indexed8);
        if (m_picture.isNull()) // out of memory: no preview rather than no editor
            return;
        m_picture.setColorTable({qRgba(0, 0, 0, 0), kMaskedColour});
    }
    const std::int8_t *values = mask.data<std::int8_t>();
    const auto cols = static_cast<std::size_t>(size.width());
    for (int row = 0; row < size.height(); ++row) {
        // QImage pads its lines to 4 bytes, so a width of 5 takes 8; the source rows are read as
        // packed.
        uchar *line = m_picture.scanLine(row);
        const std::int8_t *source = values + static_cast<std::size_t>(row) * cols;
        for (std::size_t j = 0; j < cols; ++j)
            line[j] = source[j] != 0;
    }
    update();
}

void MaskOverlayItem::clear()
{
    if (m_picture.isNull())
        return;
    prepareGeometryChange();
    m_picture = QImage();
}

bool MaskOverlayItem::isMaskedAt(int i, int j) const
{
    return m_picture.valid(j, i) && m_picture.pixelIndex(j, i) != 0;
}

QRectF MaskOverlayItem::boundingRect() const
{
    return QRectF(0, 0, m_picture.height(), m_picture.width());
}

void MaskOverlayItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (m_picture.isNull())
        return;
    painter->save();
    // Sends picture point (x, y) to (y, x): column 5 of row 2 lands at (2, 5).
    painter->setTransform(QTransform(0, 1, 1, 0, 0, 0), true);
    painter->drawImage(QPointF(0, 0), m_picture);
    painter->restore();
}

} // namespace ombrix::mask
