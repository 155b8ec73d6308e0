// The graphics item that draws an image array with display levels and a colour table, one scene unit per
// pixel, the first array axis along the horizontal: element (i, j) covers x from i to i + 1 and y from j
// to j + 1.
#pragma once

#include "colormap.h"
#include "levelmap.h"
#include "ndarray.h"

#include <optional>

#include <QGraphicsItem>
#include <QImage>

namespace ombrix::kit {

// The colour of pixels without a value (NaN: dead pixels, detector gaps of float frames), the same
// whatever the levels and the colour map.
inline constexpr QRgb kNoValueColor = 0xff808080;

class ImageItem : public QGraphicsItem
{
public:
    explicit ImageItem(QGraphicsItem *parent = nullptr);

    // Shows a 2-D array; anything else, or an image too large to display, clears the item and gives false.
    bool setImage(const NdArray &image, Levels levels);
    void clear();
    bool hasImage() const { return !m_image.isEmpty(); }
    const NdArray &image() const { return m_image; }
    // The scene extent of the image: (rows, cols), or empty without an image.
    QSizeF imageSize() const;

    void setLevels(Levels levels);
    Levels levels() const { return m_levels; }
    void setColorMap(ColorMap map);
    ColorMap colorMap() const { return m_colorMap; }
    // Colours by the logarithm of the values between the logarithms of the levels; values at or below 0
    // take the first colour, and a black level at or below 0 stands for the smallest positive value.
    void setLogScale(bool on);
    bool logScale() const { return m_log; }

    // The value of the pixel under `pos` (item coordinates), or nothing outside the image.
    std::optional<double> valueAt(const QPointF &pos) const;
    // The 8-bit indexed image as drawn, in the array's own order (width cols, height rows).
    const QImage &displayImage() const { return m_display; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    // Gives whether the image holds NaN.
    bool remap();
    void markNoValuePixels();

    NdArray m_image;
    // Kept from frame to frame and only reallocated when the shape changes: fresh pages cost more than
    // the mapping itself.
    QImage m_display;
    // Drawn over m_display in kNoValueColor where the image holds NaN; null when it holds none.
    QImage m_noValue;
    Levels m_levels;
    ColorMap m_colorMap = ColorMap::Grey;
    bool m_log = false;
};

} // namespace ombrix::kit
