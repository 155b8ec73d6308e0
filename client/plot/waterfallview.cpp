#include "waterfallview.h"

#include "seriesmodel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace ombrix::plot {

namespace {

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QPointF mousePosition(const QEvent *event)
{
    const auto *mouse = static_cast<const QMouseEvent *>(event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return mouse->position();
#else
    return mouse->localPos();
#endif
}

} // namespace

WaterfallView::WaterfallView(SeriesModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    m_map = new QWidget(this);
    m_map->setObjectName(QStringLiteral("waterfallMap"));
    m_map->setAccessibleName(QStringLiteral("Waterfall"));
    m_map->setAccessibleDescription(
        QStringLiteral("One row per pattern, newest at the bottom; arrows, Page keys, Home and End pick a row"));
    m_map->setFocusPolicy(Qt::StrongFocus);
    m_map->setMouseTracking(true);
    m_map->setAttribute(Qt::WA_OpaquePaintEvent);
    m_map->setMinimumSize(100, 60);
    m_map->installEventFilter(this);

    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setObjectName(QStringLiteral("waterfallScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Waterfall rows"));
    connect(m_scroll, &QScrollBar::valueChanged, m_map, qOverload<>(&QWidget::update));

    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("waterfallReadout"));
    m_readout->setTextFormat(Qt::PlainText);
    m_readout->setAccessibleName(QStringLiteral("Value under the cursor"));
    m_readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_mapCombo = new QComboBox(this);
    m_mapCombo->setObjectName(QStringLiteral("waterfallColorMapCombo"));
    m_mapCombo->setAccessibleName(QStringLiteral("Waterfall colour map"));
    for (kit::ColorMap map : kit::kColorMaps)
        m_mapCombo->addItem(kit::colorMapName(map), static_cast<int>(map));
    m_logCheck = new QCheckBox(QStringLiteral("&Log"), this);
    m_logCheck->setObjectName(QStringLiteral("waterfallLogCheck"));
    m_logCheck->setAccessibleName(QStringLiteral("Logarithmic intensity"));

    auto *mapRow = new QHBoxLayout;
    mapRow->setContentsMargins(0, 0, 0, 0);
    mapRow->setSpacing(0);
    mapRow->addWidget(m_map, 1);
    mapRow->addWidget(m_scroll);
    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(4, 2, 4, 2);
    controls->addWidget(m_readout, 1);
    controls->addWidget(m_logCheck);
    controls->addWidget(m_mapCombo);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(mapRow, 1);
    layout->addLayout(controls);

    connect(m_mapCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { setColorMap(static_cast<kit::ColorMap>(m_mapCombo->itemData(index).toInt())); });
    connect(m_logCheck, &QCheckBox::toggled, this, &WaterfallView::setLogScale);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &WaterfallView::rebuild);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsAppended(first, last); });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { rowsDropped(last - first + 1); });

    m_table = kit::colorTable(m_colorMap);
    m_mapCombo->setCurrentIndex(m_mapCombo->findData(static_cast<int>(m_colorMap)));
    rebuild();
}

void WaterfallView::setColorMap(kit::ColorMap map)
{
    m_mapCombo->setCurrentIndex(m_mapCombo->findData(static_cast<int>(map)));
    if (map == m_colorMap)
        return;
    m_colorMap = map;
    m_table = kit::colorTable(map);
    std::fill(m_lineValid.begin(), m_lineValid.end(), 0);
    m_map->update();
}

void WaterfallView::setLogScale(bool on)
{
    m_logCheck->setChecked(on);
    if (on == m_log)
        return;
    m_log = on;
    rebuild();
}

int WaterfallView::shownRows() const
{
    return std::min(m_model.rowCount(), std::max(1, m_map->height()));
}

int WaterfallView::firstShownRow() const
{
    return m_scroll->value();
}

bool WaterfallView::followsNewest() const
{
    return m_scroll->value() == m_scroll->maximum();
}

void WaterfallView::rebuild()
{
    const int rows = m_model.rowCount();
    m_haveLevels = false;
    if (rows > 0)
        widenLevels(0, rows - 1);
    m_current = std::min(m_current, rows - 1);
    m_image = QImage();
    m_lineValid.clear();
    updateScrollRange();
    m_scroll->setValue(m_scroll->maximum());
    m_map->update();
}

void WaterfallView::rowsAppended(int first, int last)
{
    if (widenLevels(first, last))
        std::fill(m_lineValid.begin(), m_lineValid.end(), 0); // new levels: every colour changes
    const bool atEnd = followsNewest();
    updateScrollRange();
    if (atEnd)
        m_scroll->setValue(m_scroll->maximum());
    m_map->update();
}

void WaterfallView::rowsDropped(int count)
{
    // The coloured lines keep their rows, which now have smaller numbers.
    m_imageFirst -= count;
    m_current = m_current < 0 ? -1 : std::max(0, m_current - count);
    const bool atEnd = followsNewest();
    updateScrollRange();
    m_scroll->setValue(atEnd ? m_scroll->maximum() : std::max(0, m_scroll->value() - count));
    m_map->update();
}

bool WaterfallView::widenLevels(int first, int last)
{
    double lo = m_haveLevels ? m_lo : std::numeric_limits<double>::infinity();
    double hi = m_haveLevels ? m_hi : -std::numeric_limits<double>::infinity();
    for (int row = first; row <= last; ++row)
        for (double v : m_model.entry(row).y)
            if (std::isfinite(v) && (!m_log || v > 0)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (!(lo <= hi))
        return false;
    const bool changed = !m_haveLevels || lo < m_lo || hi > m_hi;
    m_lo = lo;
    m_hi = hi;
    m_haveLevels = true;
    return changed;
}

void WaterfallView::colourRow(int row, QRgb *line) const
{
    const std::vector<double> &y = m_model.entry(row).y;
    const double lo = m_log ? std::log10(m_lo) : m_lo;
    const double hi = m_log ? std::log10(m_hi) : m_hi;
    const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
    const std::size_t bins = m_model.x().size();
    for (std::size_t bin = 0; bin < bins; ++bin) {
        const double v = bin < y.size() ? y[bin] : lo;
        double t = ((m_log ? (v > 0 ? std::log10(v) : lo) : v) - lo) * scale;
        t = t > 0 ? t : 0; // NaN goes to the lowest colour too
        line[bin] = m_table[int(std::min(t, 255.0))];
    }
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

void WaterfallView::updateScrollRange()
{
    const int shown = shownRows();
    m_scroll->setRange(0, std::max(0, m_model.rowCount() - shown));
    m_scroll->setPageStep(std::max(1, shown));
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

void WaterfallView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_image = QImage();
    m_lineValid.clear();
}

std::optional<std::pair<int, int>> WaterfallView::cellAt(const QPointF &pos) const
{
    const int shown = shownRows(), bins = int(m_model.x().size());
    if (bins == 0 || shown == 0 || !QRectF(m_map->rect()).contains(pos))
        return std::nullopt;
    const int row = firstShownRow() + int(pos.y() * shown / m_map->height());
    const int bin = int(pos.x() * bins / m_map->width());
    if (row >= m_model.rowCount() || bin >= bins)
        return std::nullopt;
    return std::make_pair(row, bin);
}

void WaterfallView::paintMap()
{
    QPainter painter(m_map);
    painter.fillRect(m_map->rect(), Qt::black);
    prepareShownRows();
    if (m_image.isNull())
        return;
    const int first = firstShownRow(), shown = shownRows();
    painter.drawImage(QRectF(m_map->rect()), m_image, QRectF(0, 0, m_image.width(), shown));
    if (m_current >= first && m_current < first + shown) {
        const double rowHeight = double(m_map->height()) / shown;
        const double top = (m_current - first) * rowHeight;
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(0.5, top, m_map->width() - 1.0, std::max(1.0, rowHeight)));
    }
}

void WaterfallView::showReadout(const QPointF &pos)
{
    const auto cell = cellAt(pos);
    if (!cell) {
        m_readout->clear();
        return;
    }
    const HistoryEntry &entry = m_model.entry(cell->first);
    const std::size_t bin = std::size_t(cell->second);
    m_readout->setText(QStringLiteral("frame %1, x = %2, I = %3")
                           .arg(entry.frame)
                           .arg(number(m_model.x()[bin]), number(bin < entry.y.size() ? entry.y[bin] : 0)));
}

void WaterfallView::setCurrentRow(int row)
{
    if (row < 0 || row >= m_model.rowCount())
        return;
    moveCurrent(row);
    // Keep the row in sight; at the last row the view follows the newest again.
    if (row < firstShownRow())
        m_scroll->setValue(row);
    else if (row >= firstShownRow() + shownRows())
        m_scroll->setValue(row - shownRows() + 1);
}

void WaterfallView::moveCurrent(int row)
{
    m_current = row;
    m_map->update();
    emit rowActivated(row);
}

bool WaterfallView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_map)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        paintMap();
        return true;
    case QEvent::Resize:
        updateScrollRange();
        return false;
    case QEvent::MouseMove:
        showReadout(mousePosition(event));
        return true;
    case QEvent::Leave:
        m_readout->clear();
        return false;
    case QEvent::MouseButtonPress:
        if (const auto cell = cellAt(mousePosition(event)))
            setCurrentRow(cell->first);
        return true;
    case QEvent::Wheel: {
        const int steps = static_cast<QWheelEvent *>(event)->angleDelta().y() / 40;
        m_scroll->setValue(m_scroll->value() - steps);
        return true;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const int last = m_model.rowCount() - 1, page = std::max(1, shownRows() - 1);
        const int from = m_current < 0 ? last : m_current;
        const int target = key == Qt::Key_Up         ? from - 1
                           : key == Qt::Key_Down     ? from + 1
                           : key == Qt::Key_PageUp   ? from - page
                           : key == Qt::Key_PageDown ? from + page
                           : key == Qt::Key_Home     ? 0
                           : key == Qt::Key_End      ? last
                                                     : -2;
        if (target == -2 || last < 0)
            return false;
        setCurrentRow(std::clamp(target, 0, last));
        return true;
    }
    default:
        return false;
    }
}

} // namespace ombrix::plot
