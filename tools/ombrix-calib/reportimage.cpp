/*
 * Draws a calibration as a picture for checking the fit by eye. greyFrame turns the frame into an
 * image with one picture pixel per detector pixel; writeReportImage then paints the ring outlines
 * and, on top of them, the control points. Frame data is addressed by row and column but the
 * painter by x and y, so the two are swapped at each drawing step.
 */
#include "reportimage.h"

#include "outlines.h"
#include "picking.h"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::calib {

namespace {

// Grey levels from the logarithm of the intensity between the 1st and 99.9th percentile of the valid pixels.
QImage greyFrame(const Frame &frame)
{
    std::vector<float> sorted;
    for (std::size_t k = 0; k < frame.values.size(); ++k)
        if (frame.valid[k])
            sorted.push_back(frame.values[k]);
    std::sort(sorted.begin(), sorted.end());
    // With 200000 valid pixels, low and high are the sorted values at 2000 and 199800, so a few
    // hot or dead pixels do not set the scale. Without valid pixels 0 and 1 are used.
    const double low = sorted.empty() ? 0 : sorted[sorted.size() / 100];
    const double high = sorted.empty() ? 1 : sorted[std::min(sorted.size() - 1, sorted.size() * 999 / 1000)];
    // The lower bound keeps span above zero when the valid pixels are all equal, since the grey
    // value is divided by it.
    const double span = std::log1p(std::max(high - low, 1e-12));
    QImage image(int(frame.cols), int(frame.rows), QImage::Format_RGB32);
    for (std::size_t r = 0; r < frame.rows; ++r) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(int(r)));
        for (std::size_t c = 0; c < frame.cols; ++c) {
            const std::size_t k = r * frame.cols + c;
            if (!frame.valid[k]) {
                line[c] = qRgb(60, 20, 60);
                continue;
            }
            // With low 0 and high 99, a value of 9 gives ln 10 / ln 100, the middle of the scale.
            const double v = std::log1p(std::clamp(double(frame.values[k]) - low, 0.0, high - low)) / span;
            const int g = int(std::lround(255 * v));
            line[c] = qRgb(g, g, g);
        }
    }
    return image;
}

} // namespace

bool writeReportImage(const std::string &path, const Frame &frame, const Calibration &calibration,
                      const Calibrant &calibrant)
{
    QImage image = greyFrame(frame);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rings beyond the largest angle on the frame are dropped before outlines are computed.
    const double limit = maxTwoTheta(frame, calibration.geometry);
    std::vector<double> rings;
    for (double t : ringTwoThetas(calibrant, calibration.geometry.wavelength))
        if (t <= limit)
            rings.push_back(t);
    painter.setPen(QPen(QColor(255, 80, 40), 1.0));
    for (const auto &line :
         ringOutlines(calibration.geometry, rings, frame.rows, frame.cols, frame.pixel1, frame.pixel2)) {
        QPainterPath path(QPointF(line.front()[1], line.front()[0]));
        for (const auto &p : line)
            path.lineTo(p[1], p[0]); // the picture's x runs along the columns
        painter.drawPath(path);
    }
    painter.setPen(QPen(QColor(40, 220, 255), 1.0));
    for (const ControlPoint &p : calibration.points) {
        // The painter puts the middle of a pixel at one half: row 10, column 20 is marked at x
        // 20.5, y 10.5.
        const QPointF at(p.col + 0.5, p.row + 0.5);
        painter.drawLine(at - QPointF(2, 0), at + QPointF(2, 0));
        painter.drawLine(at - QPointF(0, 2), at + QPointF(0, 2));
    }
    painter.end();
    return image.save(QString::fromStdString(path), "PNG");
}

} // namespace ombrix::calib
