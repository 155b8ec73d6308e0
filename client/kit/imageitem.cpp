#include "imageitem.h"

#include <cmath>
#include <limits>

#include <QPainter>

namespace ombrix::kit {

ImageItem::ImageItem(QGraphicsItem *parent) : QGraphicsItem(parent)
{
    // Clicks on the image belong to the view (panning) and to the shapes drawn over it.
    setAcceptedMouseButtons(Qt::NoButton);
}

bool ImageItem::setImage(const NdArray &image, Levels levels)
{
    constexpr auto kMaxExtent = static_cast<std::size_t>(std::numeric_limits<int>::max() / 4);
    if (image.ndim() != 2 || image.isEmpty() || image.dim(0) > kMaxExtent || image.dim(1) > kMaxExtent) {
        clear();
        return false;
    }
    const QSize size(static_cast<int>(image.dim(1)), static_cast<int>(image.dim(0)));
    if (m_display.size() != size) {
        m_display = QImage(size, QImage::Format_Indexed8);
        if (m_display.isNull()) { // out of memory
            clear();
            return false;
        }
        m_display.setColorTable(colorTable(m_colorMap));
    }
    if (QSizeF(image.dim(0), image.dim(1)) != imageSize())
        prepareGeometryChange();
    m_image = image;
    m_levels = levels;
    // Where the NaN are does not depend on the levels: found once per image, during the mapping.
    if (remap())
        markNoValuePixels();
    else
        m_noValue = QImage();
    return true;
}

void ImageItem::clear()
{
    if (hasImage())
        prepareGeometryChange();
    m_image = NdArray();
    m_display = QImage();
    m_noValue = QImage();
    update();
}

QSizeF ImageItem::imageSize() const
{
    return hasImage() ? QSizeF(m_image.dim(0), m_image.dim(1)) : QSizeF();
}

void ImageItem::setLevels(Levels levels)
{
    if (levels == m_levels)
        return;
    m_levels = levels;
    remap();
}

void ImageItem::setColorMap(ColorMap map)
{
    m_colorMap = map;
    if (!m_display.isNull())
        m_display.setColorTable(colorTable(map));
    update();
}

std::optional<double> ImageItem::valueAt(const QPointF &pos) const
{
    if (!hasImage() || !(pos.x() >= 0) || !(pos.y() >= 0))
        return std::nullopt;
    const double i = std::floor(pos.x()), j = std::floor(pos.y());
    if (i >= static_cast<double>(m_image.dim(0)) || j >= static_cast<double>(m_image.dim(1)))
        return std::nullopt;
    return m_image.valueAt(static_cast<std::size_t>(i) * m_image.dim(1) + static_cast<std::size_t>(j));
}

QRectF ImageItem::boundingRect() const
{
    return QRectF(QPointF(0, 0), imageSize());
}

void ImageItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (m_display.isNull())
        return;
    // The display image is in the array's order (rows down); swapping x and y while drawing puts the first
    // array axis along the horizontal without transposing the frame.
    painter->save();
    painter->setTransform(QTransform(0, 1, 1, 0, 0, 0), true);
    painter->drawImage(QPointF(0, 0), m_display);
    if (!m_noValue.isNull())
        painter->drawImage(QPointF(0, 0), m_noValue);
    painter->restore();
}

void ImageItem::setLogScale(bool on)
{
    if (on == m_log)
        return;
    m_log = on;
    remap();
}

bool ImageItem::remap()
{
    if (!hasImage())
        return false;
    const auto stride = static_cast<std::size_t>(m_display.bytesPerLine());
    bool nan = false;
    if (!m_log) {
        nan = mapToIndices(m_image, m_levels, m_display.bits(), stride);
    } else {
        // The logarithms in single precision: plenty for 256 colours.
        NdArray logs = NdArray::uninitialized(DType::Float32, m_image.shape());
        float *out = logs.data<float>();
        double smallest = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < m_image.size(); ++k) {
            const double v = m_image.valueAt(k);
            if (v > 0 && v < smallest)
                smallest = v;
            out[k] = v > 0 ? float(std::log10(v)) : v == v ? -std::numeric_limits<float>::infinity() : v;
        }
        const auto logLevel = [smallest](double level) {
            return level > 0 ? std::log10(level) : std::isinf(smallest) ? 0.0 : std::log10(smallest);
        };
        nan = mapToIndices(logs, {logLevel(m_levels.black), logLevel(m_levels.white)}, m_display.bits(), stride);
    }
    update();
    return nan;
}

void ImageItem::markNoValuePixels()
{
    if (m_noValue.size() != m_display.size()) {
        m_noValue = QImage(m_display.size(), QImage::Format_Indexed8);
        if (m_noValue.isNull()) // out of memory: the pixels keep the colour of the lowest level
            return;
        m_noValue.setColorTable({qRgba(0, 0, 0, 0), kNoValueColor});
    }
    markNoValue(m_image, m_noValue.bits(), static_cast<std::size_t>(m_noValue.bytesPerLine()));
}

} // namespace ombrix::kit
