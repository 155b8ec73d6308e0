/*
 * Shows a series as a colour map with scroll bar, level fields and readout, and keeps scroll
 * position, current row and cached lines in step with the model. Model changes come in through
 * rebuild(), rowsAppended() and rowsDropped(), the map's own events through eventFilter(). These
 * adjust the state and request an update; the lines are coloured later, in the paint event. The
 * cached image and its line flags are dropped together here, whereas a mere colour change clears
 * the flags and keeps the image.
 */
#include "waterfallview.h"

#include "levelsfields.h"
#include "rowtimes.h"
#include "seriesmodel.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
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
    // The cast is unchecked: pass mouse events only.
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
    // Moves must arrive without a pressed button, or the readout would not follow the cursor.
    m_map->setMouseTracking(true);
    // Qt then skips clearing the background, so paintMap() has to cover the whole widget, which it
    // does by filling it with black first.
    m_map->setAttribute(Qt::WA_OpaquePaintEvent);
    m_map->setMinimumSize(100, 60);
    // The map is a plain QWidget; its painting, mouse and keys are handled in eventFilter()
    // instead of in a subclass.
    m_map->installEventFilter(this);

    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setObjectName(QStringLiteral("waterfallScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Waterfall rows"));
    // A repaint is enough, because firstShownRow() reads the scroll bar's value anew each time.
    connect(m_scroll, &QScrollBar::valueChanged, m_map, qOverload<>(&QWidget::update));

    // Has to come before rebuild(), which uses the level fields made there.
    buildControls();
    connect(&m_model, &QAbstractItemModel::modelReset, this, &WaterfallView::rebuild);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsAppended(first, last); });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { rowsDropped(last - first + 1); });

    // Filled directly, since setColorMap() returns early for the map that is already set, and does
    // so when the next line changes the box.
    m_table = kit::colorTable(m_colorMap);
    m_mapCombo->setCurrentIndex(m_mapCombo->findData(static_cast<int>(m_colorMap)));
    // The model may already hold rows that no signal will announce.
    rebuild();
}

WaterfallView::~WaterfallView() = default;

void WaterfallView::buildControls()
{
    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("waterfallReadout"));
    m_readout->setTextFormat(Qt::PlainText);
    m_readout->setAccessibleName(QStringLiteral("Value under the cursor"));
    // With the width ignored, a long readout cannot force the view to grow.
    m_readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_levelsFields =
        new kit::LevelsFields({QStringLiteral("waterfallMinEdit"), QStringLiteral("waterfallMaxEdit"),
                               QStringLiteral("waterfallAutoLevelsButton"), QStringLiteral("Waterfall minimum level"),
                               QStringLiteral("Waterfall maximum level"), QStringLiteral("Waterfall automatic levels"),
                               QStringLiteral("Colour from the series' smallest to its largest value")},
                              this);
    m_mapCombo = new QComboBox(this);
    m_mapCombo->setObjectName(QStringLiteral("waterfallColorMapCombo"));
    m_mapCombo->setAccessibleName(QStringLiteral("Waterfall colour map"));
    for (kit::ColorMap map : kit::kColorMaps)
        m_mapCombo->addItem(kit::colorMapName(map), static_cast<int>(map));
    m_logCheck = new QCheckBox(QStringLiteral("Lo&g"), this);
    m_logCheck->setObjectName(QStringLiteral("waterfallLogCheck"));
    m_logCheck->setAccessibleName(QStringLiteral("Logarithmic intensity"));
    m_axisCombo = new QComboBox(this);
    m_axisCombo->setObjectName(QStringLiteral("waterfallAxisCombo"));
    m_axisCombo->setAccessibleName(QStringLiteral("Waterfall vertical axis"));
    m_axisCombo->setToolTip(QStringLiteral("Rows in the order received, or placed by their time"));
    m_axisCombo->addItem(QStringLiteral("Frame order"), static_cast<int>(RowAxis::Frames));
    m_axisCombo->addItem(QStringLiteral("Time"), static_cast<int>(RowAxis::Time));

    auto *mapRow = new QHBoxLayout;
    mapRow->setContentsMargins(0, 0, 0, 0);
    mapRow->setSpacing(0);
    mapRow->addWidget(m_map, 1);
    mapRow->addWidget(m_scroll);
    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(4, 2, 4, 2);
    controls->addWidget(m_readout, 1);
    controls->addWidget(m_levelsFields);
    controls->addWidget(m_logCheck);
    controls->addWidget(m_mapCombo);
    controls->addWidget(m_axisCombo);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(mapRow, 1);
    layout->addLayout(controls);

    // Connected after the boxes are filled: the first addItem() moves the index from -1 to 0,
    // which would otherwise call the setters during construction.
    connect(m_mapCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { setColorMap(static_cast<kit::ColorMap>(m_mapCombo->itemData(index).toInt())); });
    connect(m_axisCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { setRowAxis(static_cast<RowAxis>(m_axisCombo->itemData(index).toInt())); });
    connect(m_logCheck, &QCheckBox::toggled, this, &WaterfallView::setLogScale);
    // Switching automatic off pins the levels in force, so the picture stays as it is. A pair
    // already in m_fixed is kept: setLevels() stores its own before it switches automatic off.
    connect(m_levelsFields, &kit::LevelsFields::autoToggled, this, [this](bool on) {
        if (on)
            m_fixed.reset();
        else if (!m_fixed)
            m_fixed = kit::Levels{levels().first, levels().second};
        if (refreshColours())
            m_map->update();
    });
    connect(m_levelsFields, &kit::LevelsFields::levelsTyped, this,
            [this](kit::Levels typed) { setLevels(typed.black, typed.white); });
}

void WaterfallView::setColorMap(kit::ColorMap map)
{
    // Setting the box may signal back into this method. That inner call then does the work, and
    // the outer one finds the map already equal and returns. setLogScale() and setRowAxis() work
    // the same way.
    m_mapCombo->setCurrentIndex(m_mapCombo->findData(static_cast<int>(map)));
    if (map == m_colorMap)
        return;
    m_colorMap = map;
    m_table = kit::colorTable(map);
    // The lines hold finished colours, so each must be looked up again in the new table.
    std::fill(m_lineValid.begin(), m_lineValid.end(), 0);
    m_map->update();
}

void WaterfallView::setLogScale(bool on)
{
    m_logCheck->setChecked(on);
    if (on == m_log)
        return;
    m_log = on;
    // Not just a recolouring: widenRange() leaves out values of 0 or less on a logarithmic scale,
    // so the range has to be measured again.
    rebuild();
}

std::pair<double, double> WaterfallView::levels() const
{
    return m_fixed ? std::pair{m_fixed->black, m_fixed->white} : std::pair{m_lo, m_hi};
}

bool WaterfallView::autoLevels() const
{
    return !m_fixed;
}

void WaterfallView::setAutoLevels(bool on)
{
    m_levelsFields->setAutoEnabled(on);
}

void WaterfallView::setLevels(double low, double high)
{
    // Stored before automatic goes off, so that an autoToggled raised by it finds this pair and
    // does not pin the old levels.
    m_fixed = kit::Levels{low, high};
    m_levelsFields->setAutoEnabled(false);
    if (refreshColours())
        m_map->update();
}

void WaterfallView::setRowAxis(RowAxis axis)
{
    m_axisCombo->setCurrentIndex(m_axisCombo->findData(static_cast<int>(axis)));
    if (axis == m_axis)
        return;
    m_axis = axis;
    // A cached line stands for a row in frame order but for a slice of time on the time axis, so
    // none can be carried over.
    m_image = QImage();
    m_lineValid.clear();
    updateScrollRange();
    m_scroll->setValue(m_scroll->maximum());
    m_map->update();
}

int WaterfallView::shownRows() const
{
    if (m_axis == RowAxis::Time)
        return m_model.rowCount();
    // At most one row per pixel line: at a height of 300, 1000 rows show 300 and the rest by
    // scrolling, while 50 rows show in full, stretched. The inner 1 keeps a map without height
    // from showing no rows.
    return std::min(m_model.rowCount(), std::max(1, m_map->height()));
}

int WaterfallView::firstShownRow() const
{
    return m_axis == RowAxis::Time ? 0 : m_scroll->value();
}

bool WaterfallView::followsNewest() const
{
    // Also true when there is nothing to scroll, so a series that outgrows the height starts out
    // following.
    return m_scroll->value() == m_scroll->maximum();
}

void WaterfallView::rebuild()
{
    const int rows = m_model.rowCount();
    // widenRange() can only extend a known range; forgetting it makes the measurement start
    // afresh.
    m_haveRange = false;
    if (rows > 0)
        widenRange(0, rows - 1);
    refreshColours();
    // An empty model gives -1, no current row.
    m_current = std::min(m_current, rows - 1);
    m_image = QImage();
    m_lineValid.clear();
    updateScrollRange();
    m_scroll->setValue(m_scroll->maximum());
    m_map->update();
}

void WaterfallView::rowsAppended(int first, int last)
{
    // Reading just the new rows suffices, as the known range already covers the earlier ones.
    widenRange(first, last);
    refreshColours();
    // Asked before the range changes: at value 700 of 700 a new row raises the maximum to 701, and
    // the view would no longer seem to be at the end.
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
    // The mark stays with its pattern: row 5 becomes 2 after 3 rows went. If the pattern itself is
    // gone, the mark falls to row 0; -1 stays unset.
    m_current = m_current < 0 ? -1 : std::max(0, m_current - count);
    const bool atEnd = followsNewest();
    updateScrollRange();
    m_scroll->setValue(atEnd ? m_scroll->maximum() : std::max(0, m_scroll->value() - count));
    m_map->update();
}

void WaterfallView::updateScrollRange()
{
    // Against time the whole series fits the height: there is nothing to scroll.
    m_scroll->setVisible(m_axis == RowAxis::Frames);
    const int shown = shownRows();
    // The largest value puts the newest row on the last line: 1000 rows with 300 shown give 0 to
    // 700.
    m_scroll->setRange(0, m_axis == RowAxis::Time ? 0 : std::max(0, m_model.rowCount() - shown));
    m_scroll->setPageStep(std::max(1, shown));
}

void WaterfallView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Frees the memory while hidden; the next paint finds the size different and makes the image
    // anew.
    m_image = QImage();
    m_lineValid.clear();
}

std::optional<std::pair<int, int>> WaterfallView::cellAt(const QPointF &pos) const
{
    const int bins = int(m_model.x().size());
    if (bins == 0 || m_model.rowCount() == 0 || !QRectF(m_map->rect()).contains(pos))
        return std::nullopt;
    const int row = rowAtHeight(pos.y());
    // Scales pixels to bins: x = 100.5 in a map 500 wide with 1000 bins is bin 201.
    const int bin = int(pos.x() * bins / m_map->width());
    // QRectF::contains() accepts the far edges, where row or bin can come out one too large; a
    // negative row means a height outside the time span.
    if (row < 0 || row >= m_model.rowCount() || bin >= bins)
        return std::nullopt;
    return std::make_pair(row, bin);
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
    QString text = QStringLiteral("frame %1").arg(entry.frame);
    // Counted from the first row still in the model.
    if (m_axis == RowAxis::Time)
        text += QStringLiteral(", t = %1 s").arg(number(entry.time - m_model.entry(0).time));
    m_readout->setText(text + QStringLiteral(", x = %1, I = %2")
                                  .arg(number(m_model.x()[bin]), number(bin < entry.y.size() ? entry.y[bin] : 0)));
}

void WaterfallView::setCurrentRow(int row)
{
    if (row < 0 || row >= m_model.rowCount())
        return;
    // Marks and announces the row before scrolling to it. With rows 10 to 59 in view, row 60 then
    // sets the scroll bar to 60 - 50 + 1 = 11. On the time axis all rows are in view and neither
    // branch applies.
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

// Returning true ends the event here; false lets the map widget handle it as well, as Resize and
// Leave do.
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
        // A usual wheel notch is 120 units, so it moves 3 rows; turning up gives a positive delta
        // and goes to earlier rows.
        const int steps = static_cast<QWheelEvent *>(event)->angleDelta().y() / 40;
        m_scroll->setValue(m_scroll->value() - steps);
        return true;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // A page is one row less than the view, leaving one row of overlap. The height limits it
        // on the time axis, where shownRows() is the whole series.
        const int last = m_model.rowCount() - 1, page = std::max(1, std::min(shownRows(), m_map->height()) - 1);
        // Without a current row the keys start from the newest.
        const int from = m_current < 0 ? last : m_current;
        const int target = key == Qt::Key_Up         ? from - 1
                           : key == Qt::Key_Down     ? from + 1
                           : key == Qt::Key_PageUp   ? from - page
                           : key == Qt::Key_PageDown ? from + page
                           : key == Qt::Key_Home     ? 0
                           : key == Qt::Key_End      ? last
                                                     : -2;
        // An empty model must leave here, since std::clamp() needs a lower bound that is not above
        // the upper one.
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
