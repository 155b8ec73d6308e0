// The waterfall's colours: the levels, the rows coloured line by line (reused while they only move, in frame
// order), the rows placed by time, and the map painted with the current row marked.
#include "levelsfields.h"
#include "rowtimes.h"
#include "seriesmodel.h"
#include "waterfallview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <QPainter>

namespace ombrix::plot {

void WaterfallView::widenRange(int first, int last)
{
    double lo = m_haveRange ? m_lo : std::numeric_limits<double>::infinity();
    double hi = m_haveRange ? m_hi : -std::numeric_limits<double>::infinity();
    for (int row = first; row <= last; ++row)
        for (double v : m_model.entry(row).y)
            if (std::isfinite(v) && (!m_log || v > 0)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (!(lo <= hi))
        return;
    m_lo = lo;
    m_hi = hi;
    m_haveRange = true;
}

std::pair<double, double> WaterfallView::colourEnds() const
{
    const auto [low, high] = levels();
    if (!m_log)
        return {low, high};
    // A level of 0 or less has no logarithm: it stands for the smallest positive value of the series.
    const double smallest = m_haveRange ? m_lo : 1;
    const auto logOf = [smallest](double level) { return std::log10(level > 0 ? level : smallest); };
    return {logOf(low), logOf(high)};
}

bool WaterfallView::refreshColours()
{
    const auto [low, high] = levels();
    m_levelsFields->showLevels({low, high});
    const auto ends = colourEnds();
    if (ends == m_coloured)
        return false;
    m_coloured = ends;
    std::fill(m_lineValid.begin(), m_lineValid.end(), 0); // every colour changes
    return true;
}

void WaterfallView::colourRow(int row, QRgb *line) const
{
    const std::vector<double> &y = m_model.entry(row).y;
    const auto [lo, hi] = m_coloured;
    // Equal levels split the values into those above them and the rest; reversed ones reverse the colours.
    const double scale = hi != lo ? 255.0 / (hi - lo) : 0.0;
    const std::size_t bins = m_model.x().size();
    for (std::size_t bin = 0; bin < bins; ++bin) {
        const double v = bin < y.size() ? y[bin] : std::numeric_limits<double>::quiet_NaN();
        const double value = m_log ? (v > 0 ? std::log10(v) : -std::numeric_limits<double>::infinity()) : v;
        double t = scale != 0.0 ? (value - lo) * scale : (value > lo ? 255.0 : 0.0);
        t = t > 0 ? t : 0; // NaN goes to the lowest colour too
        line[bin] = m_table[int(std::min(t, 255.0))];
    }
}

RowTimes WaterfallView::rowTimes() const
{
    std::vector<double> times(std::size_t(m_model.rowCount()));
    for (std::size_t row = 0; row < times.size(); ++row)
        times[row] = m_model.entry(int(row)).time;
    return RowTimes(std::move(times));
}

int WaterfallView::rowAtHeight(double y) const
{
    const int height = std::max(1, m_map->height());
    if (m_axis == RowAxis::Frames)
        return firstShownRow() + int(y * shownRows() / height);
    const RowTimes times = rowTimes();
    return times.rowAt(times.start() + y / height * (times.end() - times.start()));
}

void WaterfallView::prepareShownRows()
{
    const int bins = int(m_model.x().size()), shown = shownRows(), first = firstShownRow();
    if (bins == 0 || shown == 0) {
        m_image = QImage();
        return;
    }
    const int height = std::max(1, m_map->height());
    if (m_image.width() != bins || m_image.height() != height) {
        m_image = QImage(bins, height, QImage::Format_RGB32);
        m_lineValid.assign(std::size_t(height), 0);
        m_imageFirst = first;
    }
    if (m_axis == RowAxis::Time) {
        prepareTimeRows();
        return;
    }
    // Move the lines whose rows stay on screen to their new place; following the newest row, that is all
    // of them but one.
    const int shift = first - m_imageFirst;
    if (shift != 0) {
        const std::size_t lineBytes = std::size_t(m_image.bytesPerLine());
        const int kept = height - std::abs(shift);
        if (kept > 0) {
            uchar *bits = m_image.bits();
            const int from = shift > 0 ? shift : 0, to = shift > 0 ? 0 : -shift;
            std::memmove(bits + lineBytes * std::size_t(to), bits + lineBytes * std::size_t(from),
                         lineBytes * std::size_t(kept));
            std::move(m_lineValid.begin() + from, m_lineValid.begin() + from + kept, m_lineValid.begin() + to);
            std::fill(m_lineValid.begin() + (shift > 0 ? kept : 0), m_lineValid.begin() + (shift > 0 ? height : -shift),
                      0);
        } else {
            std::fill(m_lineValid.begin(), m_lineValid.end(), 0);
        }
        m_imageFirst = first;
    }
    for (int k = 0; k < shown; ++k)
        if (!m_lineValid[std::size_t(k)]) {
            colourRow(first + k, reinterpret_cast<QRgb *>(m_image.scanLine(k)));
            m_lineValid[std::size_t(k)] = 1;
        }
}

void WaterfallView::prepareTimeRows()
{
    // Each new row stretches the time axis, so every line is coloured afresh; a row that covers several
    // lines is coloured once and copied.
    const RowTimes times = rowTimes();
    const int height = m_image.height();
    const double step = (times.end() - times.start()) / height;
    const std::size_t lineBytes = std::size_t(m_image.bytesPerLine());
    int previous = -2;
    for (int k = 0; k < height; ++k) {
        const int row = times.rowAt(times.start() + (k + 0.5) * step);
        uchar *line = m_image.scanLine(k);
        if (row == previous)
            std::memcpy(line, m_image.scanLine(k - 1), lineBytes);
        else if (row < 0)
            std::memset(line, 0, lineBytes);
        else
            colourRow(row, reinterpret_cast<QRgb *>(line));
        previous = row;
    }
    // Frame order starts afresh from these lines.
    std::fill(m_lineValid.begin(), m_lineValid.end(), 0);
}

QImage WaterfallView::fullImage() const
{
    const int rows = m_model.rowCount(), bins = int(m_model.x().size());
    if (rows == 0 || bins == 0)
        return {};
    QImage full(bins, rows, QImage::Format_RGB32);
    for (int row = 0; row < rows && !full.isNull(); ++row)
        colourRow(row, reinterpret_cast<QRgb *>(full.scanLine(row)));
    return full;
}

void WaterfallView::paintMap()
{
    QPainter painter(m_map);
    painter.fillRect(m_map->rect(), Qt::black);
    prepareShownRows();
    if (m_image.isNull())
        return;
    const int first = firstShownRow(), shown = shownRows();
    const bool byTime = m_axis == RowAxis::Time;
    painter.drawImage(QRectF(m_map->rect()), m_image, QRectF(0, 0, m_image.width(), byTime ? m_image.height() : shown));
    if (m_current < first || m_current >= first + shown)
        return;
    double top = 0, bottom = 0;
    if (byTime) {
        const RowTimes times = rowTimes();
        const double scale = m_map->height() / (times.end() - times.start());
        top = (times.startOf(m_current) - times.start()) * scale;
        bottom = (times.endOf(m_current) - times.start()) * scale;
    } else {
        const double rowHeight = double(m_map->height()) / shown;
        top = (m_current - first) * rowHeight;
        bottom = top + rowHeight;
    }
    painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, top, m_map->width() - 1.0, std::max(1.0, bottom - top)));
}

} // namespace ombrix::plot
