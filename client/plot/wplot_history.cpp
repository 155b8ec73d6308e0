// The history side of the plot window: recording each pattern, the series and pattern shown, the views,
// the overlay's pins and the exports.
#include "historypanel.h"
#include "imageview.h"
#include "plot1dview.h"
#include "prompts.h"
#include "seriesexport.h"
#include "seriesmodel.h"
#include "waterfallview.h"
#include "wplot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QTreeView>

using ombrix::plot::HistoryPanel;
using ombrix::plot::SeriesModel;
using ombrix::plot::WaterfallView;

namespace {

// The values index the kinds table in askExport(), so the two must keep the same order.
enum ExportKind
{
    ExportTable,
    ExportNexus,
    ExportWaterfall
};

// Cuts after the last slash of either kind: "/data/a.tif" has it at 5 and gives "a.tif". Without a
// separator both searches give -1, and the cut at 0 keeps the whole text.
QString fileName(const std::string &path)
{
    const QString text = QString::fromStdString(path);
    return text.mid(std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\'))) + 1);
}

} // namespace

// Runs from setupUI() once plot1DView exists. The waterfall and the panel are made without a
// parent and get one when setupUI() puts them into the stack and the dock.
void WPlot::setupHistory()
{
    m_seriesModel = new SeriesModel(m_history, this);
    m_waterfall = new WaterfallView(*m_seriesModel);
    m_waterfall->setObjectName(QStringLiteral("waterfallView"));
    m_panel = new HistoryPanel;
    m_panel->setObjectName(QStringLiteral("historyPanel"));
    // This has to come before the connection to selectionModel() below, because setModel() gives
    // the list a new selection model.
    m_panel->list->setModel(m_seriesModel);
    // Fixed widths: fitting the columns to their contents would measure every row at every new pattern.
    QHeaderView *header = m_panel->list->header();
    const QFontMetrics metrics = m_panel->list->fontMetrics();
    header->resizeSection(SeriesModel::FrameColumn, metrics.horizontalAdvance(QStringLiteral("000000")));
    header->resizeSection(SeriesModel::FileColumn, metrics.horizontalAdvance(QStringLiteral("frame_00000.chi__")));
    header->resizeSection(SeriesModel::TimeColumn, metrics.horizontalAdvance(QStringLiteral("00:00:00.000__")));

    connect(m_panel->viewCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &WPlot::showView);
    connect(m_panel->seriesCombo, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const auto id = m_panel->seriesCombo->itemData(index).toULongLong();
        // The last entry is the newest series: picking it resumes following series as they open,
        // picking another stops that.
        m_followSeries = index == m_panel->seriesCombo->count() - 1;
        m_seriesModel->setSeries(id);
        m_followNewest = true;
        // Row numbers repeat between series, so without the reset selectRow() could take the new
        // series' row for the one already drawn.
        m_shownRow = -1;
        selectRow(m_seriesModel->rowCount() - 1);
    });
    connect(m_panel->list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    selectRow(current.row());
            });
    connect(m_waterfall, &WaterfallView::rowActivated, this, &WPlot::selectRow);
    connect(m_panel->pinButton, &QPushButton::clicked, this, &WPlot::pinShown);
    connect(m_panel->unpinButton, &QPushButton::clicked, this, [this] {
        m_pins.clear();
        refreshOverlay();
    });
    connect(m_panel->offsetCheck, &QCheckBox::toggled, this, &WPlot::refreshOverlay);
    connect(m_panel->referenceCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &WPlot::refreshOverlay);
    connect(m_panel->clearButton, &QPushButton::clicked, this, [this] {
        // The model catches up with the emptied history before the combo and the note are
        // refreshed. m_data and the pins are not touched, so the pattern last drawn can still be
        // pinned.
        m_history.clear();
        m_seriesModel->sync();
        m_shownRow = -1;
        m_followNewest = m_followSeries = true;
        refreshSeriesCombo();
        refreshNote();
    });
    connect(m_panel->exportTableAction, &QAction::triggered, this, [this] { askExport(ExportTable); });
    connect(m_panel->exportWaterfallAction, &QAction::triggered, this, [this] { askExport(ExportWaterfall); });
    connect(m_panel->exportNexusAction, &QAction::triggered, this, [this] { askExport(ExportNexus); });
    plot1DView->setAxisTitles(radialTitle(), QStringLiteral("I"));
}

// Stores the pattern with what the result's state tells about it, then decides what the window
// shows. If its series is the one shown, the pattern is selected when the user follows the newest
// or the Latest view is on. If another series is shown, the 1-D view gets the pattern directly.
// Otherwise the user has picked an older row, and its curve stays.
void WPlot::recordPattern(const ombrix::plot::Pattern &pattern, const ombrix::Result &result)
{
    ombrix::plot::HistoryEntry entry;
    const QString title = ombrix::plot::patternTitle(result.state);
    if (result.state.is_object()) {
        // A key that is absent or of another type leaves the entry's default, so an incomplete
        // state does not cost the pattern.
        const auto value = [&](const char *key) { return result.state.find(key); };
        if (const auto it = value("chiFile"); it != result.state.end() && it->is_string())
            entry.file = it->get<std::string>();
        if (const auto it = value("timestamp"); it != result.state.end() && it->is_number())
            entry.time = it->get<double>();
        if (const auto it = value("transmission"); it != result.state.end() && it->is_number())
            entry.transmission = it->get<double>();
    }
    entry.y = pattern.y;
    entry.sigma = pattern.sigma;
    if (const ombrix::NdArray *image = ombrix::plot::showableImage(result.image))
        entry.image = std::make_shared<const ombrix::NdArray>(*image);
    m_history.append(pattern.x, std::move(entry));

    const auto &series = m_history.series();
    if (m_followSeries && m_seriesModel->seriesId() != series.back().id) {
        m_seriesModel->setSeries(series.back().id);
        m_followNewest = true;
        m_shownRow = -1;
    } else {
        const int before = m_seriesModel->rowCount();
        m_seriesModel->sync();
        // Patterns dropped at the top move the shown one up.
        if (m_shownRow >= 0 && !m_followNewest)
            m_shownRow = std::max(0, m_shownRow - (before + 1 - m_seriesModel->rowCount()));
    }
    refreshSeriesCombo();
    refreshNote();
    const bool latest = m_panel->viewCombo->currentIndex() == HistoryPanel::Latest;
    if ((m_followNewest || latest) && m_seriesModel->seriesId() == series.back().id) {
        m_shownRow = -1;    // the last row may keep its number when the oldest was dropped
        m_recording = true; // the result's own image follows in plot()
        selectRow(m_seriesModel->rowCount() - 1);
        m_recording = false;
    } else if (m_seriesModel->seriesId() != series.back().id || latest) {
        // Another series is being looked at: the newest pattern is still what the 1-D view shows live.
        m_data = pattern;
        m_title = title;
        plot1DView->setCurve(m_data->x, m_data->y);
        plot1DView->setTitle(m_title);
    }
}

// Takes picks from the list, the waterfall and the series combo as well as new arrivals, and
// brings the curve, the list and the waterfall to the same row. A row outside the series, such as
// -1 for the last row of an empty one, is ignored.
void WPlot::selectRow(int row)
{
    if (row < 0 || row >= m_seriesModel->rowCount())
        return;
    m_followNewest = row == m_seriesModel->rowCount() - 1;
    // The same row is not drawn again; callers that need a redraw set m_shownRow to -1 first.
    if (row != m_shownRow) {
        m_shownRow = row;
        showRow(row);
    }
    {
        // Unblocked, the change of current row would come back into selectRow() through the
        // connection made in setupHistory(). The waterfall is blocked below for the same reason.
        const QSignalBlocker blockList(m_panel->list->selectionModel());
        m_panel->list->setCurrentIndex(m_seriesModel->index(row, 0));
        m_panel->list->selectionModel()->select(m_seriesModel->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_panel->list->scrollTo(m_seriesModel->index(row, 0));
    }
    const QSignalBlocker blockWaterfall(m_waterfall);
    m_waterfall->setCurrentRow(row);
}

// Expects a row that selectRow() has checked. m_data and m_title change along with the drawn curve
// because the cursor readout and pinShown() read them. A row without a stored image leaves the
// image view alone.
void WPlot::showRow(int row)
{
    const ombrix::plot::HistoryEntry &entry = m_seriesModel->entry(row);
    m_data = ombrix::plot::Pattern{m_seriesModel->x(), entry.y, entry.sigma};
    // pinShown() takes the pin's name from the part before the semicolon, as in "a.chi; Tr =
    // 0.81250", so the two must change together.
    m_title =
        QString::fromStdString(entry.file) + QStringLiteral("; Tr = ") + QString::number(entry.transmission, 'f', 5);
    plot1DView->setCurve(m_data->x, m_data->y);
    plot1DView->setTitle(m_title);
    // The newest few patterns keep their images: stepping back through them shows those too.
    if (entry.image && !m_recording)
        plot2DView->setImage(*entry.image);
}

void WPlot::showView(int view)
{
    m_stack2D->setCurrentWidget(view == HistoryPanel::Waterfall ? static_cast<QWidget *>(m_waterfall) : plot2DView);
    // Returning to Latest jumps to the newest row at once, unless an older series was chosen; then
    // the pattern on display stays until the next one arrives.
    if (view == HistoryPanel::Latest && m_seriesModel->rowCount() > 0 && m_followSeries)
        selectRow(m_seriesModel->rowCount() - 1);
    refreshOverlay();
}

void WPlot::refreshSeriesCombo()
{
    QComboBox *combo = m_panel->seriesCombo;
    const QSignalBlocker blocker(combo);
    const auto &series = m_history.series();
    // Surplus entries are taken from the top, where the oldest series stand: with 1, 2, 3 listed
    // and 2, 3 left in the history, removing the first is enough.
    while (combo->count() > int(series.size()))
        combo->removeItem(0);
    for (std::size_t k = 0; k < series.size(); ++k) {
        const auto &s = series[k];
        QString text = QStringLiteral("%1: %2 patterns").arg(s.id).arg(s.entries.size());
        if (!s.label.empty())
            text += QStringLiteral(", ") + fileName(s.label);
        if (int(k) < combo->count() && combo->itemData(int(k)).toULongLong() == s.id) {
            combo->setItemText(int(k), text);
        } else {
            combo->clear();
            for (const auto &t : series)
                combo->addItem(QStringLiteral("%1: %2 patterns").arg(t.id).arg(t.entries.size()), qulonglong(t.id));
            combo->setItemText(int(k), text);
        }
        combo->setItemData(int(k), QString::fromStdString(s.label), Qt::ToolTipRole);
    }
    // The id is cast to the type the entries store. A series that is not listed gives -1, which
    // leaves the combo without a current entry.
    combo->setCurrentIndex(combo->findData(qulonglong(m_seriesModel->seriesId())));
}

void WPlot::refreshNote()
{
    const std::size_t dropped = m_history.droppedTotal();
    m_panel->noteLabel->setVisible(dropped > 0);
    // The shift turns bytes into whole MiB, rounding down: 268435456 gives 256.
    if (dropped > 0)
        m_panel->noteLabel->setText(QStringLiteral("The %1 oldest patterns were dropped to stay within the history's "
                                                   "memory budget of %2 MiB.")
                                        .arg(dropped)
                                        .arg(m_history.budget() >> 20));
}

void WPlot::setHistoryBudget(std::size_t bytes)
{
    m_history.setBudget(bytes);
    m_seriesModel->sync();
    refreshSeriesCombo();
    refreshNote();
}

void WPlot::pinShown()
{
    if (!m_data)
        return;
    // The title up to the first semicolon is the file, cut below to its last path part. If that
    // leaves nothing, the pin is numbered instead: with two pins present it becomes "pattern 3".
    QString name = m_title.section(QLatin1Char(';'), 0, 0);
    name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (name.isEmpty())
        name = QStringLiteral("pattern %1").arg(m_pins.size() + 1);
    m_pins.push_back({name.toStdString(), m_data->x, m_data->y});
    refreshOverlay();
}

void WPlot::refreshOverlay()
{
    QComboBox *reference = m_panel->referenceCombo;
    {
        // clear() and addItem() change the current index, and that signal is connected to this
        // method: unblocked, it would call itself.
        const QSignalBlocker blocker(reference);
        const int chosen = reference->currentIndex();
        reference->clear();
        reference->addItem(QStringLiteral("None"));
        for (const auto &pin : m_pins)
            reference->addItem(QString::fromStdString(pin.name));
        // The choice is kept by position. With entry 2 chosen and the pins then cleared, the count
        // is 1 and the choice falls back to None; the -1 of an empty combo also becomes 0.
        reference->setCurrentIndex(chosen < reference->count() ? std::max(chosen, 0) : 0);
    }
    if (m_panel->viewCombo->currentIndex() != HistoryPanel::Overlay) {
        plot1DView->setOverlay({}, false);
        return;
    }
    ombrix::plot::OverlayOptions options;
    options.offset = m_panel->offsetCheck->isChecked();
    options.logY = plot1DView->logY();
    // Entry 0 is None and leaves the reference unset; entry k stands for pin k - 1.
    if (reference->currentIndex() > 0)
        options.reference = std::size_t(reference->currentIndex() - 1);
    plot1DView->setOverlay(ombrix::plot::overlayCurves(m_pins, options), true);
}

QString WPlot::radialTitle() const
{
    return ombrix::plot::radialAxisTitle(m_units);
}

QString WPlot::exportSeriesTable(const QString &path) const
{
    const ombrix::plot::HistorySeries *series = m_seriesModel->series();
    if (!series)
        return QStringLiteral("There is no series to export.");
    std::ostringstream table;
    ombrix::plot::writeSeriesTable(*series, radialTitle().toStdString(), table);
    // QSaveFile replaces the target in commit(), so a failed open or a short write leaves an
    // earlier file untouched and ends in the error text below.
    QSaveFile file(path);
    const std::string text = table.str();
    if (file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
        file.commit())
        return {};
    return file.errorString();
}

QString WPlot::exportSeriesNexus(const QString &path) const
{
    const ombrix::plot::HistorySeries *series = m_seriesModel->series();
    if (!series)
        return QStringLiteral("There is no series to export.");
    // HDF5 writes in place: the file is made under a hidden name beside the target and renamed over it only
    // when whole, so that a failed export leaves an earlier file as it was.
    const QFileInfo target(path);
    // Using the target's own folder keeps the rename within one file system, where it can replace
    // the target in one step.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return temp.errorString();
    // Just the reserved name is needed, since the writer is given the path. While automatic
    // removal is on, an early return deletes the file.
    temp.close();
    const std::string error = ombrix::plot::writeSeriesNexus(*series, m_units.toStdString(),
                                                             QFile::encodeName(temp.fileName()).toStdString());
    if (!error.empty())
        return QString::fromStdString(error);
    // QTemporaryFile creates its file for the owner alone; the export also gets read access for
    // group and others, mode 0644.
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The temporary name no longer exists after the rename, so there is nothing left to remove.
    temp.setAutoRemove(false);
    return {};
}

QString WPlot::exportWaterfallPng(const QString &path) const
{
    const QImage image = m_waterfall->fullImage();
    if (image.isNull())
        return QStringLiteral("There is no waterfall to export.");
    QSaveFile file(path);
    // Without commit() the target stays as it was. Encoding the PNG can fail without the file
    // having an error, hence the fallback text.
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit())
        return {};
    return file.errorString().isEmpty() ? QStringLiteral("The image could not be written.") : file.errorString();
}

void WPlot::askExport(int what)
{
    struct Kind
    {
        QString title, filter, suffix;
    };
    const Kind kinds[] = {
        {QStringLiteral("Export series"), QStringLiteral("Text files (*.txt *.dat);;All files (*)"),
         QStringLiteral(".txt")},
        {QStringLiteral("Export series"), QStringLiteral("NeXus files (*.nxs *.h5)"), QStringLiteral(".nxs")},
        {QStringLiteral("Export waterfall"), QStringLiteral("PNG images (*.png)"), QStringLiteral(".png")},
    };
    const Kind &kind = kinds[what];
    if (m_exportFolder.isEmpty())
        m_exportFolder = QDir::homePath();
    QString path = ombrix::prompts::saveFile(this, kind.title, m_exportFolder, kind.filter);
    if (path.isEmpty())
        return;
    // For the table, "run3" becomes "run3.txt" while "run3.dat" stays as typed. A name such as
    // "scan.2" counts as having a suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += kind.suffix;
    m_exportFolder = QFileInfo(path).absolutePath();
    const QString error = what == ExportTable   ? exportSeriesTable(path)
                          : what == ExportNexus ? exportSeriesNexus(path)
                                                : exportWaterfallPng(path);
    if (!error.isEmpty())
        ombrix::prompts::message(this, ombrix::prompts::Icon::Critical, QStringLiteral("Export error"),
                                 QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), error));
}
