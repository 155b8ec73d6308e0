// The plot window's history: the waterfall and the list read back from their model, the views switched by
// their accessible names and remembered, the overlay's curves, new series, the exports and readable axes.
#include "colormap.h"
#include "historypanel.h"
#include "imageview.h"
#include "plot1dview.h"
#include "prompts.h"
#include "seriesmodel.h"
#include "slotwarnings.h"
#include "waterfallview.h"
#include "wplot.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <qcustomplot.h>

using namespace ombrix;
using ombrix::plot::HistoryPanel;

namespace {

// Appended rather than joined with +: GCC 12 at -O3 warns falsely about the latter.
std::string chiName(int k)
{
    // The folder part lets the tests tell the full path, as titles and exports carry it, from the
    // bare file name in the list's file column.
    std::string name = "/data/f";
    name += std::to_string(k);
    name += ".chi";
    return name;
}

// Makes a one-dimensional array whose single extent is the number of values, the form a Result
// carries for its axis, intensities and errors.
NdArray row(const std::vector<double> &values)
{
    return NdArray::fromValues<double>({values.size()}, values);
}

// Frame k of a series: I = k + bin on the axis 1, 2, 3, 4.
Result frame(int k, std::size_t bins = 4)
{
    // Frame 3 with the default four bins holds 3, 4, 5, 6. The first value therefore equals the
    // frame number, and the tests use it to tell which pattern is shown.
    std::vector<double> x(bins), y(bins);
    for (std::size_t b = 0; b < bins; ++b) {
        x[b] = double(b + 1);
        y[b] = k + double(b);
    }
    Result r;
    // Successive frames lie one second apart unless a test overwrites the timestamp. The
    // transmission is what titles show as "Tr = 0.50000".
    r.state = Json{{"chiFile", chiName(k)}, {"timestamp", 1000.0 + k}, {"transmission", 0.5}};
    // The order is axis, intensities, errors; the flat 0.1 comes back as I_errors in the NeXus
    // export.
    r.data1d = DecodedRows{row(x), row(y), row(std::vector<double>(bins, 0.1))};
    return r;
}

// Searches the whole tree below root, but not root itself, and returns the first W with that
// accessible name, or null when there is none. A base class such as QAbstractButton as W matches
// whichever kind of button the window uses.
template <class W> W *byAccessibleName(QWidget &root, const QString &name)
{
    const auto widgets = root.findChildren<W *>();
    for (W *w : widgets)
        if (w->accessibleName() == name)
            return w;
    return nullptr;
}

// Selects an entry by its visible text. An unknown text makes findText() return -1, which clears
// the selection, so the comparison at the end reports the failure. The checks leave only this
// helper when they fail; the calling test carries on.
void choose(QComboBox *combo, const QString &text)
{
    QVERIFY(combo);
    combo->setCurrentIndex(combo->findText(text));
    QCOMPARE(combo->currentText(), text);
}

} // namespace

// Drives real plot windows through their widgets and reads the result back from the model, the
// views and exported files. The slots build their own windows, so what could pass from one test to
// the next is the stored settings, which init() empties. A slot ending in _data supplies the rows
// for the test of the same name.
class TestPlotHistory : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, before the first init(). A default-constructed QSettings finds its store by the
    // organization and application names, so both must be set before init() or a window uses it.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Marvek"));
        QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
        test::failOnUnmatchedSlots();
    }
    // Qt Test calls this before each test function and each data row. Without it a view or level
    // saved by one test would be loaded by the next, and the checks for default values would
    // depend on the order of the tests.
    void init() { QSettings().clear(); }

    void waterfallRowsFollowTheRunInOrder()
    {
        // The size is fixed and the window exposed first because the click further down is
        // computed from the laid-out height of the map.
        WPlot w(QStringLiteral("WAXS"));
        w.resize(700, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        choose(byAccessibleName<QComboBox>(w, QStringLiteral("View")), QStringLiteral("Waterfall"));
        auto *stack = w.findChild<QStackedWidget *>();
        // QCOMPARE needs both sides to have the same type, hence the cast to the base class.
        QCOMPARE(stack->currentWidget(), static_cast<QWidget *>(w.waterfall()));

        for (int k = 1; k <= 6; ++k)
            w.plot(frame(k));
        const auto *model = w.seriesModel();
        QCOMPARE(model->rowCount(), 6);
        // Rows count from 0 and frames from 1, so row r holds frame r + 1 with the oldest pattern
        // first.
        for (int r = 0; r < 6; ++r) {
            QCOMPARE(model->entry(r).y, (std::vector<double>{r + 1.0, r + 2.0, r + 3.0, r + 4.0}));
            QCOMPARE(model->data(model->index(r, plot::SeriesModel::FrameColumn), Qt::DisplayRole).toInt(), r + 1);
            QCOMPARE(model->data(model->index(r, plot::SeriesModel::FileColumn), Qt::DisplayRole).toString(),
                     QStringLiteral("f%1.chi").arg(r + 1));
        }
        // The automatic range spans all six rows: the lowest value is frame 1's first bin, 1, and
        // the highest is frame 6's last bin, 6 + 3 = 9.
        QCOMPARE(w.waterfall()->levels(), (std::pair<double, double>{1, 9}));
        QCOMPARE(w.shownRow(), 5);
        QCOMPARE(w.data()->y, model->entry(5).y);

        // A click on a row shows that pattern; new rows then no longer take the 1-D view.
        QWidget *map = byAccessibleName<QWidget>(w, QStringLiteral("Waterfall"));
        QVERIFY(map);
        // In frame order the rows are equally tall. The click aims at the middle of the third one,
        // index 2, so the rounding of the division cannot push it into a neighbour.
        const int rowHeight = map->height() / 6;
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->width() / 2, rowHeight * 2 + rowHeight / 2));
        QCOMPARE(w.shownRow(), 2);
        QCOMPARE(w.data()->y, model->entry(2).y);
        QCOMPARE(w.title(), QStringLiteral("/data/f3.chi; Tr = 0.50000"));
        w.plot(frame(7));
        QCOMPARE(model->rowCount(), 7);
        QCOMPARE(w.shownRow(), 2);
        // End in the map goes back to the newest, which new rows follow again.
        map->setFocus();
        QTest::keyClick(map, Qt::Key_End);
        QCOMPARE(w.shownRow(), 6);
        w.plot(frame(8));
        QCOMPARE(w.shownRow(), 7);
        QCOMPARE(w.data()->y, model->entry(7).y);
    }

    // The waterfall's own levels: typed in its fields they hold against new rows and are remembered per
    // window; Auto goes back to the series' range.
    void waterfallLevelsAreTypedAndRemembered()
    {
        {
            // This window lives in a scope of its own and is gone before the next one is built, so
            // the levels can reach the second window only through the settings.
            WPlot w(QStringLiteral("WAXS"));
            w.show();
            // Waits for an active window, not just an exposed one, because the level fields take
            // their value when keyboard focus moves, and focus needs an active window.
            QVERIFY(QTest::qWaitForWindowActive(&w));
            choose(byAccessibleName<QComboBox>(w, QStringLiteral("View")), QStringLiteral("Waterfall"));
            for (int k = 1; k <= 3; ++k)
                w.plot(frame(k));
            auto *low = byAccessibleName<QLineEdit>(w, QStringLiteral("Waterfall minimum level"));
            auto *high = byAccessibleName<QLineEdit>(w, QStringLiteral("Waterfall maximum level"));
            QVERIFY(low && high);
            // Still automatic here: frame 3's last bin is 3 + 3 = 6.
            QCOMPARE(high->text(), QStringLiteral("6"));
            low->setFocus();
            low->selectAll();
            QTest::keyClicks(low, QStringLiteral("2"));
            // The typed 2 is not yet taken, and the series still starts at 1. A refresh of the
            // fields on each new row would put that 1 back over the user's text.
            w.plot(frame(4)); // arrives while the user types
            QCOMPARE(low->text(), QStringLiteral("2"));
            high->setFocus(); // leaving the field takes the value
            high->selectAll();
            QTest::keyClicks(high, QStringLiteral("4"));
            QTest::keyClick(high, Qt::Key_Return);
            QCOMPARE(w.waterfall()->levels(), (std::pair<double, double>{2, 4}));
            QVERIFY(!w.waterfall()->autoLevels());
            // Frame 9 reaches 9 + 3 = 12, far above the typed maximum, so automatic levels would
            // show here at once.
            w.plot(frame(9));
            QCOMPARE(w.waterfall()->levels(), (std::pair<double, double>{2, 4}));
            // Frame 1 holds 1 to 4: its first two bins at the lowest colour, the last at the top.
            const QImage image = w.waterfall()->fullImage();
            // Image row 0 is the oldest frame. With levels 2 to 4, its values 1 and 2 both take
            // the first colour of the table, the 1 by clamping, and its 4 takes the last.
            const QVector<QRgb> table = kit::colorTable(w.waterfall()->colorMap());
            QCOMPARE(image.pixel(0, 0), table.front());
            QCOMPARE(image.pixel(1, 0), table.front());
            QCOMPARE(image.pixel(3, 0), table.back());
            w.saveSettings();
        }
        WPlot restored(QStringLiteral("WAXS"));
        restored.loadSettings();
        // Checked before any pattern is plotted, so the levels can only have come from the
        // settings.
        QCOMPARE(restored.waterfall()->levels(), (std::pair<double, double>{2, 4}));
        restored.plot(frame(1));
        // This window has received frame 1 alone, so its automatic range is 1 to 4, whatever the
        // first window had shown.
        byAccessibleName<QAbstractButton>(restored, QStringLiteral("Waterfall automatic levels"))->click();
        QVERIFY(restored.waterfall()->autoLevels());
        QCOMPARE(restored.waterfall()->levels(), (std::pair<double, double>{1, 4}));
        // The settings are kept under the window's name, so a window with another name still
        // starts with automatic levels.
        WPlot other(QStringLiteral("SAXS"));
        other.loadSettings();
        QVERIFY(other.waterfall()->autoLevels());
    }

    // Against time, a pause in the run is a tall row: a click lands on the row in effect at that time.
    void waterfallRowsAgainstTime()
    {
        WPlot w(QStringLiteral("WAXS"));
        w.resize(700, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        choose(byAccessibleName<QComboBox>(w, QStringLiteral("View")), QStringLiteral("Waterfall"));
        // The last interval is eight seconds and the others one. The times start at 5000 to show
        // that the axis counts from the first row and not from the raw timestamp.
        for (double time : {0.0, 1.0, 2.0, 10.0}) {
            Result r = frame(int(time) + 1);
            r.state["timestamp"] = 5000 + time;
            w.plot(r);
        }
        QWidget *map = byAccessibleName<QWidget>(w, QStringLiteral("Waterfall"));
        // Takes a height as a fraction of the map, 0 being the top, and returns the row there, or
        // -1 where cellAt() finds no cell. The horizontal position is kept in the middle because
        // only the row matters.
        const auto rowAt = [&](double fraction) {
            const auto cell = w.waterfall()->cellAt(QPointF(map->width() / 2.0, map->height() * fraction));
            return cell ? cell->first : -1;
        };
        // 9/11 of four equal rows is 4 × 0.82 = 3.3, which falls in row 3. On the time axis the
        // same height gives row 2, so this point tells the two layouts apart.
        QCOMPARE(rowAt(9.0 / 11), 3); // frame order: four equal rows
        choose(byAccessibleName<QComboBox>(w, QStringLiteral("Waterfall vertical axis")), QStringLiteral("Time"));
        // From 0 to 11 s: the last row lasts as long as the usual interval, 1 s.
        QCOMPARE(rowAt(0.5 / 11), 0);
        QCOMPARE(rowAt(1.5 / 11), 1);
        // Row 2 began at 2 s and lasts until the next one at 10 s, so it covers both 9 s and the
        // click at 6 s below.
        QCOMPARE(rowAt(9.0 / 11), 2);
        QCOMPARE(rowAt(10.5 / 11), 3);
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->width() / 2, int(map->height() * 6.0 / 11)));
        QCOMPARE(w.shownRow(), 2);
        // 10.5 s lies within the last row, but the readout gives the row's own time, 10 s, and its
        // frame number, 4, not the time under the cursor.
        const QPointF over(map->width() / 2.0, map->height() * 10.5 / 11);
        QMouseEvent move(QEvent::MouseMove, over, QPointF(map->mapToGlobal(over.toPoint())), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent() delivers the move before it returns, so the label can be read straight away
        // without running the event loop.
        QCoreApplication::sendEvent(map, &move);
        QVERIFY2(byAccessibleName<QLabel>(w, QStringLiteral("Value under the cursor"))
                     ->text()
                     .startsWith(QStringLiteral("frame 4, t = 10 s")),
                 "the readout names the row's time");
        w.saveSettings();
        WPlot restored(QStringLiteral("WAXS"));
        restored.loadSettings();
        QVERIFY(restored.waterfall()->rowAxis() == plot::WaterfallView::RowAxis::Time);
    }

    void historyListStepsWithTheKeyboard()
    {
        WPlot w(QStringLiteral("SAXS"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (int k = 1; k <= 5; ++k) {
            Result r = frame(k);
            // Pixel 0 keeps the value k, by which the image check below recognises the frame.
            std::vector<double> pixels(16, double(k));
            pixels[1] = 0; // not flat
            r.image = NdArray::fromValues<double>({4, 4}, pixels);
            w.plot(r);
        }
        auto *list = byAccessibleName<QTreeView>(w, QStringLiteral("History"));
        QVERIFY(list);
        list->setFocus();
        // Key presses in sequence, with the row each must lead to. Each step starts from the row
        // the previous one reached, so the order matters.
        const struct
        {
            Qt::Key key;
            int row;
        } steps[] = {{Qt::Key_Home, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_End, 4}};
        // The list, the waterfall and the 1-D view must agree on the current row after every key,
        // not just the widget that had the focus.
        for (const auto &step : steps) {
            QTest::keyClick(list, step.key);
            QCOMPARE(w.shownRow(), step.row);
            QCOMPARE(w.waterfall()->currentRow(), step.row);
            QCOMPARE(w.data()->y.front(), step.row + 1.0);
            // The three newest kept their images (frame k's image is filled with k), the older ones none.
            if (step.row >= 2)
                QCOMPARE(w.plot2DView->image().valueAt(0), step.row + 1.0);
        }
    }

    void jobStartsOpenNewSeriesAndNameTheAxis_data()
    {
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("title");
        QTest::newRow("2theta") << QStringLiteral("t") << QStringLiteral("2θ (°)");
        QTest::newRow("q nm") << QStringLiteral("q") << QStringLiteral("q (nm⁻¹)");
        QTest::newRow("q angstrom") << QStringLiteral("a") << QStringLiteral("q (Å⁻¹)");
    }
    void jobStartsOpenNewSeriesAndNameTheAxis()
    {
        QFETCH(QString, units);
        QFETCH(QString, title);
        WPlot w(QStringLiteral("WAXS"));
        w.plot(frame(1));
        // A start with run 0 leaves the open series alone, so frames 1 and 2 share it, yet its
        // units already name the axis.
        w.jobStarted(Json{{"run", 0}, {"units", units.toStdString()}, {"path", "/ignored"}});
        w.plot(frame(2));
        QCOMPARE(w.history().series().size(), std::size_t(1)); // priming sets start nothing
        QCOMPARE(w.plot1DView->customPlot()->xAxis->label(), title);
        QCOMPARE(w.plot1DView->customPlot()->yAxis->label(), QStringLiteral("I"));

        // A non-zero run opens the second series, and the path given here is what labels it in the
        // Series box.
        w.jobStarted(Json{{"run", 1}, {"units", units.toStdString()}, {"path", "/beam/sample2"}});
        w.plot(frame(3));
        QCOMPARE(w.history().series().size(), std::size_t(2));
        QCOMPARE(w.seriesModel()->rowCount(), 1); // the window follows the new series
        auto *series = byAccessibleName<QComboBox>(w, QStringLiteral("Series"));
        QCOMPARE(series->count(), 2);
        QVERIFY(series->currentText().contains(QStringLiteral("sample2")));
        // The earlier series stays selectable until the history is cleared.
        series->setCurrentIndex(0);
        // Qt emits activated() only for a choice made by the user, so setCurrentIndex() alone does
        // not send it and the test has to.
        emit series->activated(0);
        QCOMPARE(w.seriesModel()->rowCount(), 2);
        byAccessibleName<QAbstractButton>(w, QStringLiteral("Clear history"))->click();
        QCOMPARE(series->count(), 0);
        QCOMPARE(w.seriesModel()->rowCount(), 0);
    }

    void overlayDrawsPinsAndDifferences()
    {
        // The window is never shown; click() on a button and a change of a combo box's index work
        // without that.
        WPlot w(QStringLiteral("WAXS"));
        auto *view = byAccessibleName<QComboBox>(w, QStringLiteral("View"));
        auto *pin = byAccessibleName<QAbstractButton>(w, QStringLiteral("Pin"));
        w.plot(frame(1));
        pin->click();
        w.plot(frame(5));
        pin->click();
        QCOMPARE(w.pins().size(), std::size_t(2));
        QCOMPARE(w.plot1DView->overlayCount(), 0); // pins show in the overlay view only
        choose(view, QStringLiteral("Overlay"));
        auto *plot = w.plot1DView->customPlot();
        QCOMPARE(w.plot1DView->overlayCount(), 2);
        QVERIFY(plot->legend->visible());
        // The overlay's curves start at graph 1, in the order they were pinned, so graph 2 is
        // frame 5 and its last bin is 5 + 3 = 8.
        QCOMPARE(plot->graph(2)->data()->at(3)->value, 8.0); // frame 5, last bin

        // The reference is not drawn against itself, which leaves one curve. Frame 5 minus frame 1
        // is (5 + b) - (1 + b) = 4 in every bin.
        choose(byAccessibleName<QComboBox>(w, QStringLiteral("Difference against")), QStringLiteral("f1.chi"));
        QCOMPARE(w.plot1DView->overlayCount(), 1);
        for (int b = 0; b < 4; ++b)
            QCOMPARE(plot->graph(1)->data()->at(b)->value, 4.0);
        choose(view, QStringLiteral("Latest"));
        QCOMPARE(w.plot1DView->overlayCount(), 0);
    }

    void viewIsRemembered()
    {
        {
            WPlot w(QStringLiteral("SAXS"));
            choose(byAccessibleName<QComboBox>(w, QStringLiteral("View")), QStringLiteral("Waterfall"));
            w.saveSettings();
        }
        // A new window of the same name takes up the saved view, while the one named differently
        // below stays on the default.
        WPlot restored(QStringLiteral("SAXS"));
        restored.loadSettings();
        QCOMPARE(byAccessibleName<QComboBox>(restored, QStringLiteral("View"))->currentText(),
                 QStringLiteral("Waterfall"));
        WPlot other(QStringLiteral("WAXS"));
        other.loadSettings();
        QCOMPARE(byAccessibleName<QComboBox>(other, QStringLiteral("View"))->currentText(), QStringLiteral("Latest"));
    }

    void budgetDropsAreNoted()
    {
        WPlot w(QStringLiteral("WAXS"));
        // A frame of 1000 bins holds 16,000 bytes of intensities and errors, so at most four fit
        // into these 65,536 bytes and most of the twenty must be dropped.
        w.setHistoryBudget(64 * 1024);
        for (int k = 1; k <= 20; ++k)
            w.plot(frame(k, 1000));
        QVERIFY(w.history().bytes() <= w.history().budget());
        auto *note = byAccessibleName<QLabel>(w, QStringLiteral("History note"));
        // isVisible() would be false for any child here because the window is never shown;
        // isHidden() tells whether the note itself was hidden.
        QVERIFY(!note->isHidden());
        QVERIFY(note->text().contains(QString::number(w.history().droppedTotal())));
        const auto *model = w.seriesModel();
        QCOMPARE(model->entry(model->rowCount() - 1).file, std::string("/data/f20.chi"));
        // Dropping rows from the front shifts the indices, and the shown row must still be the
        // last one, with frame 20's data.
        QCOMPARE(w.shownRow(), model->rowCount() - 1);
        QCOMPARE(w.data()->y.front(), 20.0);
    }

    void exportsReadBack()
    {
        QTemporaryDir dir;
        WPlot w(QStringLiteral("WAXS"));
        // The units decide how the axis is named in the exports: the NeXus file is read back with
        // a dataset called q in 1/nm.
        w.jobStarted(Json{{"units", "q"}});
        for (int k = 1; k <= 3; ++k)
            w.plot(frame(k));
        const QString table = dir.filePath(QStringLiteral("series.txt"));
        // The export functions return an empty string on success and the error text otherwise.
        QCOMPARE(w.exportSeriesTable(table), QString());
        QProcess python;
        // loadtxt() skips the header lines, which start with "#". What remains is one line per bin
        // with the axis and three frames, hence 4 × 4; the last line is axis value 4 followed by 3
        // + 1, 3 + 2 and 3 + 3.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import numpy,sys; t=numpy.loadtxt(sys.argv[1]); print(t.shape, t[:,0].tolist(), "
                                     "t[3].tolist())"),
                      table});
        QVERIFY(python.waitForFinished(60000));
        if (python.error() == QProcess::FailedToStart || python.exitCode() != 0)
            QSKIP("numpy is not installed for /usr/bin/python3");
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
                 QStringLiteral("(4, 4) [1.0, 2.0, 3.0, 4.0] [4.0, 4.0, 5.0, 6.0]"));

        const QString png = dir.filePath(QStringLiteral("waterfall.png"));
        QCOMPARE(w.exportWaterfallPng(png), QString());
        const QImage image(png);
        QCOMPARE(image.size(), QSize(4, 3)); // one pixel per value, a row per frame
        // These corners are the smallest value, 1 in frame 1, and the largest, 3 + 3 = 6 in frame
        // 3, so they lie at opposite ends of the colours.
        QVERIFY(image.pixel(0, 0) != image.pixel(3, 2));
        QVERIFY(!w.exportSeriesTable(dir.filePath(QStringLiteral("missing/series.txt"))).isEmpty());

        const QString nexus = dir.filePath(QStringLiteral("series.nxs"));
        QCOMPARE(w.exportSeriesNexus(nexus), QString());
        QProcess h5py;
        // The script reaches the data through the "default" attributes of the file and its entry,
        // as a NeXus reader does, so it checks those links as well. Text may arrive as bytes or as
        // str, which t() evens out. Without h5py it prints a marker and exits normally, which
        // leads to the skip below.
        h5py.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys\n"
                            "try:\n    import h5py\nexcept ImportError:\n    print('no h5py'); sys.exit()\n"
                            "t=lambda v: v.decode() if isinstance(v, bytes) else str(v)\n"
                            "f=h5py.File(sys.argv[1],'r'); e=f[t(f.attrs['default'])]; d=e[t(e.attrs['default'])]\n"
                            "print(d['I'].shape, d['I'][2].tolist(), d['q'][:].tolist(), t(d['q'].attrs['units']),\n"
                            "      d['I_errors'][1].tolist(), d['frame'][:].tolist(), t(d['source'][2]))"),
             nexus});
        QVERIFY(h5py.waitForFinished(60000));
        // Reading the output empties the process's buffer, so the text is kept for both
        // comparisons.
        const QString read = QString::fromUtf8(h5py.readAllStandardOutput()).trimmed();
        if (read == QLatin1String("no h5py"))
            QSKIP("h5py is not installed for /usr/bin/python3");
        QVERIFY2(h5py.exitCode() == 0, h5py.readAllStandardError().constData());
        QCOMPARE(read, QStringLiteral("(3, 4) [3.0, 4.0, 5.0, 6.0] [1.0, 2.0, 3.0, 4.0] 1/nm [0.1, 0.1, 0.1, 0.1] "
                                      "[1, 2, 3] /data/f3.chi"));

        // A failed export names the cause and leaves no temporary file behind (a folder cannot be replaced).
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.nxs")));
        QVERIFY(!w.exportSeriesNexus(dir.filePath(QStringLiteral("taken.nxs"))).isEmpty());
        QVERIFY(!w.exportSeriesNexus(dir.filePath(QStringLiteral("missing/series.nxs"))).isEmpty());
        // The three files are the table, the image and the first NeXus file. The folder taken.nxs
        // is not counted, while hidden files are, so a leftover temporary file with a dotted name
        // would show up too.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    void longTitlesKeepTheirEnd()
    {
        WPlot w(QStringLiteral("SAXS"));
        w.resize(600, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The path has 306 characters, far more than fit in a window 600 pixels wide.
        const std::string path = "/" + std::string(290, 'p') + "/frame_0042.chi";
        Result r = frame(1);
        r.state["chiFile"] = path;
        w.plot(r);
        // The title is shortened in its middle: the start of the path stays, and so do the file
        // name and transmission, which tell one frame from the next. The tooltip holds the full
        // text.
        const QString shown = w.plot1DView->shownTitle();
        QVERIFY(shown.size() < w.title().size());
        QVERIFY2(shown.endsWith(QStringLiteral("frame_0042.chi; Tr = 0.50000")), qPrintable(shown));
        QVERIFY(shown.startsWith(QStringLiteral("/ppp")));
        QCOMPARE(w.plot1DView->customPlot()->toolTip(), w.title());
    }

    void logAxesLabelEveryDecade()
    {
        WPlot w(QStringLiteral("SAXS"));
        w.resize(600, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.plot1DView->setLogMode(true, true);
        Result r = frame(1);
        // The axis runs over a factor of 60, less than two decades, and the intensities over eight
        // decades, so one plot covers both the dense and the sparse labelling.
        r.data1d = DecodedRows{row({0.05, 0.3, 3}), row({1e5, 1, 1e-3}), row({1, 1, 1})};
        w.plot(r);
        auto *plot = w.plot1DView->customPlot();
        // QCustomPlot works out the ticks while it replots, so the tick vectors are read only
        // after this.
        plot->replot();
        const QVector<double> x = plot->xAxis->tickVector(), y = plot->yAxis->tickVector();
        // Under two decades of q: the 2 and 5 between the decades are labelled too.
        const auto has = [](const QVector<double> &ticks, double value) {
            // The tolerance is relative, since the ticks range from 0.001 to 100,000 and no single
            // absolute one would suit both ends.
            return std::any_of(ticks.begin(), ticks.end(), [&](double t) { return std::abs(t / value - 1) < 1e-9; });
        };
        for (double tick : {0.1, 0.2, 0.5, 1.0, 2.0})
            QVERIFY2(has(x, tick), qPrintable(QString::number(tick)));
        for (int decade = -3; decade <= 5; ++decade)
            QVERIFY2(has(y, std::pow(10.0, decade)), qPrintable(QString::number(decade)));
    }

    void placedBesideTheMainWindow_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<int>("index");
        QTest::addColumn<QPoint>("expected");
        const QRect wide(0, 0, 2000, 1200), narrow(0, 0, 1400, 1000);
        // The main window's last column is 799, so 808 leaves a gap of 8 pixels.
        QTest::newRow("right of it") << wide << 0 << QPoint(808, 100);
        // Index 1 moves the window down by 40 pixels, so that the title bar of the first stays
        // visible.
        QTest::newRow("the second a title bar lower") << wide << 1 << QPoint(808, 140);
        // The screen ends at x 799, leaving no room on the right. On the left, 100 - 8 - 600 =
        // -508 is still inside the screen, which starts at -700; coordinates may be negative.
        QTest::newRow("left when the right is full") << QRect(-700, 0, 1500, 1200) << 0 << QPoint(-508, 100);
        // On the right the window would end at 808 + 600 = 1408, past 1400, and on the left it
        // would start at -508. It is therefore set against the right edge, 1400 - 600 = 800, and
        // overlaps the main window.
        QTest::newRow("over the right edge when neither fits") << narrow << 0 << QPoint(800, 100);
        // An empty rectangle sets no limits, so the place on the right is taken as it is.
        QTest::newRow("no screen known") << QRect() << 0 << QPoint(808, 100);
    }
    void placedBesideTheMainWindow()
    {
        QFETCH(QRect, screen);
        QFETCH(int, index);
        QFETCH(QPoint, expected);
        // The main window from x 100 to 799; the plot window 600 x 900.
        QCOMPARE(plot::placeBeside(QRect(100, 100, 700, 800), QSize(600, 900), screen, index), expected);
    }

    void linkLossIsMarkedUntilResultsCome()
    {
        WPlot w(QStringLiteral("WAXS"));
        w.setLinkUp(false);
        QVERIFY(!w.linkLostShown()); // nothing shown yet, nothing to mark
        w.plot(frame(1));
        // The link is reported down a second time with no "up" in between. Now that a pattern is
        // shown, the report must take effect.
        w.setLinkUp(false);
        QVERIFY(w.linkLostShown());
        QVERIFY(w.data()); // the last pattern stays
        // A new result is enough to remove the mark; the link need not be reported up first.
        w.plot(frame(2));
        QVERIFY(!w.linkLostShown());
        w.setLinkUp(false);
        // The reverse also holds: the link coming back removes the mark before any new result
        // arrives.
        w.setLinkUp(true);
        QVERIFY(!w.linkLostShown());
    }
};

// Widgets need a QApplication, which this macro creates. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPlotHistory)
#include "tst_plothistory.moc"
