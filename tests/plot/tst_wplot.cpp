// The result plot window: which results it takes, the title and the cursor readout, the views' extras,
// and its remembered settings.
#include "docklayout.h"
#include "imageview.h"
#include "plot1dview.h"
#include "prompts.h"
#include "ratelimitedrelay.h"
#include "slotwarnings.h"
#include "wplot.h"

#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

using namespace ombrix;
using ombrix::plot::Plot1DView;

namespace {

// The array has one dimension, its length being the number of values. The tests use it for a
// single row of a decoded pattern, and as an image of the wrong rank.
NdArray row(const std::vector<double> &values)
{
    return NdArray::fromValues<double>({values.size()}, values);
}

// `first` and `rest` are the only two values in the image, so they fix its span: image(4, 4, 0,
// 10) runs from 0 to 10, and equal arguments give a flat image.
NdArray image(std::size_t rows, std::size_t cols, double first, double rest)
{
    std::vector<double> values(rows * cols, rest);
    // This write needs at least one pixel, so an image with an empty axis has to be built directly
    // as an NdArray.
    values[0] = first;
    return NdArray::fromValues<double>({rows, cols}, values);
}

// Whatever is left out stays absent: no pattern, no image, or a state without members. Tests can
// thus vary one part of a result and leave the others alone.
Result result(std::optional<Data1D> data1d, std::optional<DecodedImage> img = std::nullopt, Json state = Json::object())
{
    Result r;
    r.state = std::move(state);
    r.data1d = std::move(data1d);
    r.image = std::move(img);
    return r;
}

Data1D rows(const std::vector<double> &x, const std::vector<double> &y)
{
    // The third row, the errors, takes its length from x. A pattern whose rows differ in length
    // therefore has to be put together by hand from row().
    return DecodedRows{row(x), row(y), row(std::vector<double>(x.size(), 0.1))};
}

// A window laid out at a fixed size, so that its plot maps between pixels and values.
struct ShownPlot
{
    WPlot window{QStringLiteral("WAXS")};
    ShownPlot()
    {
        // Pixel positions depend on the size of the plot, so the window gets a fixed size and must
        // be exposed before a test maps values to pixels.
        window.resize(600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    Plot1DView *view() const { return window.plot1DView; }
    // An immediate replot also updates the plot's layout. Tick labels change with the axis ranges
    // and with them the margins, so mapping before a replot could use an outdated data area.
    void relayout() { view()->customPlot()->replot(); }
    // The mouse over the plot at the given axis values.
    void hover(double x, double y)
    {
        relayout();
        // The slot is called directly, bypassing the relay, so the title and crosshair can be
        // checked at once without waiting for an interval to pass.
        window.mouseMoved1D(view()->mapFromPlot({x, y}));
    }
};

// Variants cannot be test data columns themselves: Qt probes their comparison operators.
struct Data1DCase
{
    // Wrapping the variant keeps its comparison operators out of Qt's sight, since the struct
    // itself declares none.
    Data1D value;
};
struct ImageCase
{
    std::optional<DecodedImage> value;
};

} // namespace

// Needed for addColumn and QFETCH to carry the wrappers. The macro specialises a Qt template, so
// it must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Data1DCase)
Q_DECLARE_METATYPE(ImageCase)

class TestWPlot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A default-constructed QSettings finds its storage by these two names, so they must be
        // set before init() clears it for the first time.
        QCoreApplication::setOrganizationName(QStringLiteral("Marvek"));
        QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
        test::failOnUnmatchedSlots();
    }
    // Qt Test runs this before every test function and every data row, so no layout or geometry
    // saved by one test can reach a window of the next.
    void init() { QSettings().clear(); }

    // The window builds its title from the name it is given, and starts hidden, without a title
    // line or data. The docks are looked up by object name, which other tests here rely on too.
    void construction_namesTheWindowAndItsDocks()
    {
        WPlot saxs(QStringLiteral("SAXS"));
        QCOMPARE(saxs.windowTitle(), QStringLiteral("SAXS plot"));
        QVERIFY(!saxs.isVisible());
        QCOMPARE(saxs.area()->findChild<QDockWidget *>(QStringLiteral("dock2D"))->windowTitle(), QStringLiteral("2D"));
        QCOMPARE(saxs.area()->findChild<QDockWidget *>(QStringLiteral("dock1D"))->windowTitle(), QStringLiteral("1D"));
        // With one relay per 17 ms, the readout follows the mouse at up to about 59 updates a
        // second.
        QCOMPARE(saxs.proxy1D()->intervalMs(), 17);
        QVERIFY(saxs.title().isEmpty() && !saxs.data());
    }

    // The replacement is the smallest positive intensity of the pattern: in (0, 2, 5, -1) that is
    // 2, so both the 0 and the -1 become 2. Stored data and drawn curve must agree on it.
    void plot_replacesNonPositiveIntensities()
    {
        WPlot w(QStringLiteral("WAXS"));
        w.plot(result(rows({1, 2, 3, 4}, {0, 2, 5, -1})));
        QCOMPARE(w.data()->y, (std::vector<double>{2, 2, 5, 2}));
        QCOMPARE(w.plot1DView->curveY(), (std::vector<double>{2, 2, 5, 2}));
        QCOMPARE(w.plot1DView->customPlot()->graph(0)->pen().color(), QColor(0, 160, 0));
    }

    void plot_ignoresTheWholeResultOfAMalformedPattern_data()
    {
        QTest::addColumn<Data1DCase>("data1d");
        // Replacing non-positive values needs at least one positive value to take; here there is
        // none.
        QTest::newRow("no positive y") << Data1DCase{rows({1, 2, 3}, {0, -1, 0})};
        QTest::newRow("two rows") << Data1DCase{Data1D(DecodedRows{row({1, 2}), row({3, 4})})};
        QTest::newRow("four rows") << Data1DCase{Data1D(DecodedRows{row({1}), row({2}), row({3}), row({4})})};
        // One undecoded row is enough to reject the pattern, even with the other two intact.
        QTest::newRow("an undecoded row") << Data1DCase{Data1D(DecodedRows{row({1, 2}), NoArray{}, row({1, 1})})};
        QTest::newRow("undecodable pattern") << Data1DCase{Data1D(NoArray{})};
        // A 2 x 5 table has only two rows, where x, y and e need three.
        QTest::newRow("table of two columns") << Data1DCase{Data1D(image(2, 5, 1, 1))};
        QTest::newRow("x and y of unequal length")
            << Data1DCase{Data1D(DecodedRows{row({1, 2, 3}), row({1, 2}), row({1, 1})})};
    }
    // Every case follows a good result and carries a valid 8 x 8 image and a new chiFile. If any
    // part of the second result were taken, the curve, the title or the image shape would change.
    void plot_ignoresTheWholeResultOfAMalformedPattern()
    {
        QFETCH(Data1DCase, data1d);
        WPlot w(QStringLiteral("WAXS"));
        w.plot(result(rows({1, 2}, {3, 4}), image(4, 4, 0, 10), {{"chiFile", "first.chi"}}));
        w.plot(result(data1d.value, image(8, 8, 0, 50), {{"chiFile", "second.chi"}}));
        QCOMPARE(w.data()->y, (std::vector<double>{3, 4}));
        QCOMPARE(w.title(), QStringLiteral("first.chi; Tr = 0.00000"));
        QCOMPARE(w.plot1DView->title(), w.title());
        QCOMPARE(w.plot2DView->image().shape(), (NdArray::Shape{4, 4})); // the image was not taken either
    }

    // A pattern may also come as one two-dimensional array instead of separate rows. Values are
    // stored row by row, so the first two of the six are x, the next two y and the last two e.
    void plot_acceptsAThreeColumnPatternTable()
    {
        WPlot w(QStringLiteral("SAXS"));
        // The table as decoded: one row per column of the text, x, y and e.
        w.plot(result(Data1D(NdArray::fromValues<double>({3, 2}, std::vector<double>{0.1, 0.2, 7, 8, 1, 1}))));
        QCOMPARE(w.plot1DView->curveX(), (std::vector<double>{0.1, 0.2}));
        QCOMPARE(w.data()->y, (std::vector<double>{7, 8}));
    }

    void plot_showsOrClearsTheImage_data()
    {
        QTest::addColumn<ImageCase>("img");
        QTest::addColumn<bool>("shown");
        // The span is 0.1 - 0 = 0.1.
        QTest::newRow("range 0.1 exactly") << ImageCase{std::optional<DecodedImage>(image(3, 3, 0, 0.1))} << true;
        QTest::newRow("all values 5") << ImageCase{std::optional<DecodedImage>(image(3, 3, 5, 5))} << false;
        QTest::newRow("no image member") << ImageCase{std::optional<DecodedImage>()} << false;
        QTest::newRow("undecodable") << ImageCase{std::optional<DecodedImage>(NoArray{})} << false;
        // The values vary from 0 to 20, so only the number of dimensions can be the reason for
        // refusing it.
        QTest::newRow("not two-dimensional") << ImageCase{std::optional<DecodedImage>(row({0, 10, 20}))} << false;
        QTest::newRow("without values") << ImageCase{std::optional<DecodedImage>(NdArray(DType::Int32, {0, 3}))}
                                        << false;
        // Flatness is judged on the finite values, against their magnitude.
        const auto shown = [](NdArray a) { return ImageCase{std::optional<DecodedImage>(std::move(a))}; };
        const double nan = std::nan("");
        // Only the first pixel is NaN; the finite ones are all 3, so their span is zero and the
        // image counts as flat.
        QTest::newRow("a NaN among values") << shown(image(3, 3, nan, 3).astype(DType::Float32)) << false;
        // The finite values 1, 7 and 3 span 6, so one NaN does not hide the frame.
        QTest::newRow("NaN in a gap of a varied frame")
            << shown(NdArray::fromValues<double>({2, 2}, std::vector<double>{nan, 1, 7, 3})) << true;
        QTest::newRow("only NaN") << shown(image(2, 2, nan, nan)) << false;
        // A fixed minimum span would have to be below 0.01 to pass this row, and below 2e-9 to
        // pass the next one; hence the comparison with the magnitude of the values.
        QTest::newRow("normalised, span 0.01") << shown(image(3, 3, 0.99, 1.0)) << true;
        // The span 2e-9 is tiny in itself, but two thirds of the largest value 3e-9.
        QTest::newRow("small values, span 2e-9") << shown(image(3, 3, 1e-9, 3e-9)) << true;
        // Near 1e6 neighbouring float32 values lie 0.0625 apart, so the added 1e-4 is lost in the
        // conversion and all pixels become equal.
        QTest::newRow("large and flat to float precision")
            << shown(image(3, 3, 1e6 + 1e-4, 1e6).astype(DType::Float32)) << false;
    }
    // An image is shown first, so that a `false` row proves the old image was cleared, and not
    // merely that a new one was refused.
    void plot_showsOrClearsTheImage()
    {
        QFETCH(ImageCase, img);
        QFETCH(bool, shown);
        WPlot w(QStringLiteral("WAXS"));
        w.plot(result(std::nullopt, image(2, 2, 0, 9)));
        QVERIFY(w.plot2DView->hasImage());
        // With a valid pattern, so that only the image decides.
        w.plot(result(rows({1, 2}, {1, 2}), img.value));
        QCOMPARE(w.plot2DView->hasImage(), shown);
        QVERIFY(w.data());
    }

    // A result without a pattern leaves curve and title as they were, although its own state is
    // empty and would give "; Tr = 0.00000" by itself.
    void plot_imageAloneKeepsTheCurveAndGetsAutoLevels()
    {
        WPlot w(QStringLiteral("WAXS"));
        w.plot(result(rows({1, 2}, {5, 6}), std::nullopt, {{"chiFile", "a.chi"}, {"transmission", 0.8}}));
        const NdArray img = image(4, 4, 0, 100);
        w.plot(result(std::nullopt, img));
        QCOMPARE(w.title(), QStringLiteral("a.chi; Tr = 0.80000"));
        QCOMPARE(w.data()->y, (std::vector<double>{5, 6}));
        QVERIFY(w.plot2DView->image() == img);
        // The image runs from 0 to 100, so the automatic black level of -10 lies a tenth of that
        // span below the smallest value.
        QCOMPARE(w.plot2DView->levels().black, -10.0);
    }

    void title_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing members") << "{}"
                                         << "; Tr = 0.00000";
        // The transmission is rounded to five decimals, 0.123456 to 0.12346, and the chiFile is
        // shown with its path.
        QTest::newRow("both") << R"({"chiFile": "/data/x_0001.chi", "transmission": 0.123456})"
                              << "/data/x_0001.chi; Tr = 0.12346";
        QTest::newRow("integer transmission") << R"({"chiFile": "b", "transmission": 1})"
                                              << "b; Tr = 1.00000";
        // Members of the wrong type count as missing. The string "0.5" is not converted, so the
        // transmission falls back to 0.
        QTest::newRow("mistyped members") << R"({"chiFile": 3, "transmission": "0.5"})"
                                          << "; Tr = 0.00000";
    }
    void title()
    {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        WPlot w(QStringLiteral("WAXS"));
        // The one-point pattern is needed because a result without a pattern does not change the
        // title.
        w.plot(result(rows({1}, {1}), std::nullopt, Json::parse(state.toStdString())));
        QCOMPARE(w.title(), expected);
        QCOMPARE(w.plot1DView->title(), expected);
    }

    // The readout joins the cursor's own x with the y of the nearest pattern point. At 3.9 on a
    // linear axis, x = 1 is 2.9 away and x = 10 is 6.1 away, so it shows x=3.900 with the y of the
    // point at 1, which is 5. Beyond either end of the pattern no readout is added.
    void mouseMoved1D_showsTheNearestPatternPoint_data()
    {
        QTest::addColumn<bool>("logAxes");
        QTest::addColumn<double>("cursorX");
        QTest::addColumn<QString>("expected"); // empty: the title stays as it was
        // x = (0.01, 0.1, 1, 10) with y = (100, 0 -> 2, 5, 2).
        QTest::newRow("linear, between points") << false << 3.9 << "t; Tr = 0.00000; x=3.900, y=5.000";
        QTest::newRow("linear, nearer the last") << false << 6.0 << "t; Tr = 0.00000; x=6.000, y=2.000";
        QTest::newRow("linear, left of the pattern") << false << -0.5 << "";
        QTest::newRow("log, below 1") << true << 0.12 << "t; Tr = 0.00000; x=0.120, y=2.000";
        // In decades, 0.03 lies 0.48 from 0.01 and 0.52 from 0.1, so the first point wins with y =
        // 100.
        QTest::newRow("log, near the first point") << true << 0.03 << "t; Tr = 0.00000; x=0.030, y=100.000";
        QTest::newRow("log, right of the pattern") << true << 20.0 << "";
        // Nearest as the eye sees it: on a log axis 0.04 lies nearer 0.1 and 5 nearer 10.
        QTest::newRow("log, nearer on screen, not on the line") << true << 0.04 << "t; Tr = 0.00000; x=0.040, y=2.000";
        // On a linear axis 5 would be nearer to 1 (4 away) than to 10 (5 away). In decades it is
        // 0.70 from 1 and 0.30 from 10, so the last point's 2 is shown.
        QTest::newRow("log, a decade's upper half") << true << 5.0 << "t; Tr = 0.00000; x=5.000, y=2.000";
    }
    void mouseMoved1D_showsTheNearestPatternPoint()
    {
        QFETCH(bool, logAxes);
        QFETCH(double, cursorX);
        QFETCH(QString, expected);
        ShownPlot shown;
        shown.view()->setLogMode(logAxes, logAxes);
        shown.window.plot(result(rows({0.01, 0.1, 1, 10}, {100, 0, 5, 2}), std::nullopt, {{"chiFile", "t"}}));
        // Set after plotting, because a new pattern can rescale the axes. A log axis needs a
        // positive lower end, while the linear rows need -0.5 in view; 25 leaves room for the
        // cursor at 20.
        shown.view()->customPlot()->xAxis->setRange(logAxes ? 0.005 : -1, 25);
        shown.hover(cursorX, 3);
        QCOMPARE(shown.view()->title(), expected.isEmpty() ? QStringLiteral("t; Tr = 0.00000") : expected);
        // The allowed error is 1e-4, growing with the cursor position above 1, so 0.002 at 20. The
        // crosshair has to follow the mouse even where the title gets no readout.
        QVERIFY(qAbs(shown.view()->crosshair().x() - cursorX) < 1e-6 * qMax(1.0, cursorX) * 100);
        QVERIFY(qAbs(shown.view()->crosshair().y() - 3) < 0.05);
    }

    // Without data there is no point to look up, so the title must stay empty while the crosshair
    // still follows the mouse.
    void mouseMoved1D_beforeThePatternOnlyMovesTheCrosshair()
    {
        ShownPlot shown;
        shown.view()->customPlot()->xAxis->setRange(0, 10);
        shown.view()->customPlot()->yAxis->setRange(0, 10);
        shown.hover(4, 6);
        QVERIFY(shown.view()->vLine()->visible());
        QVERIFY(qAbs(shown.view()->crosshair().x() - 4) < 0.05 && qAbs(shown.view()->crosshair().y() - 6) < 0.05);
        QVERIFY(shown.view()->title().isEmpty());

        // Outside the data area nothing moves.
        shown.window.mouseMoved1D(QPointF(1, 1));
        QVERIFY(qAbs(shown.view()->crosshair().x() - 4) < 0.05);
    }

    // Sends a real mouse event to the plot widget, so it covers the connection through the relay
    // that hover() skips.
    void mouseMovesReachTheWindowThroughTheRelay()
    {
        ShownPlot shown;
        shown.window.plot(result(rows({1, 2, 3}, {1, 2, 3})));
        shown.relayout();
        QSignalSpy relayed(shown.window.proxy1D(), &kit::RateLimitedRelay::relayed);
        // Mouse events have whole pixels, so the cursor's x is only close to 2. That is why just
        // the y of the nearest point is compared below.
        QTest::mouseMove(shown.view()->customPlot(), shown.view()->mapFromPlot({2, 2}).toPoint());
        // The relay may hold the move back for an interval, hence waiting instead of checking at
        // once.
        QTRY_VERIFY(!relayed.isEmpty());
        QVERIFY(shown.view()->title().endsWith(QStringLiteral(", y=2.000")));
    }

    void theCurveKeepsTheUsersZoomUntilReset_andTheCrosshairStaysOutOfTheRange()
    {
        ShownPlot shown;
        QCustomPlot *plot = shown.view()->customPlot();
        shown.window.plot(result(rows({1, 2, 3}, {1, 2, 3})));
        QCOMPARE(plot->xAxis->range().upper, 3.0);
        // After a change of range from outside, later patterns must not rescale the axis: the next
        // one reaches to 20, yet the upper end stays at 2.5.
        plot->xAxis->setRange(1.5, 2.5); // as a drag or wheel of the user does
        shown.window.plot(result(rows({1, 20}, {1, 2})));
        QCOMPARE(plot->xAxis->range().upper, 2.5);

        // Far outside the curve on purpose: if the crosshair counted towards the full range, the
        // reset would end near 500 instead of at 20 and 2.
        shown.view()->setCrosshair({500, 500});
        shown.view()->contextMenu()->findChild<QAction *>(QStringLiteral("resetViewAction"))->trigger();
        QCOMPARE(plot->xAxis->range().upper, 20.0);
        QCOMPARE(plot->yAxis->range().upper, 2.0);
        // The reset also lets the axes follow new patterns again, so this one widens the range to
        // 30.
        shown.window.plot(result(rows({1, 30}, {1, 2})));
        QCOMPARE(plot->xAxis->range().upper, 30.0);
    }

    void contextMenuSwitchesEachAxisToLogarithmic()
    {
        WPlot w(QStringLiteral("SAXS"));
        QVERIFY(!w.plot1DView->logX() && !w.plot1DView->logY());
        // Setting the mode in code must keep the menu's check marks in step; otherwise the next
        // trigger would switch the wrong way.
        w.plot1DView->setLogMode(true, true); // as the main window does for the SAXS window
        QVERIFY(w.plot1DView->contextMenu()->findChild<QAction *>(QStringLiteral("logYAction"))->isChecked());
        // Triggering toggles its own axis only: X goes back to linear while Y stays logarithmic.
        w.plot1DView->contextMenu()->findChild<QAction *>(QStringLiteral("logXAction"))->trigger();
        QVERIFY(!w.plot1DView->logX() && w.plot1DView->logY());
        QCOMPARE(w.plot1DView->customPlot()->xAxis->scaleType(), QCPAxis::stLinear);
    }

    void exportPattern_writesTheShownCurve()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pattern"));
        QStringList messages;
        // The hooks stand in for message boxes and the file dialog, which would otherwise wait for
        // a user. Both exports get the same path without an extension, and each adds its own, .txt
        // or .png.
        prompts::ScopedHooks hooks({[&](prompts::Icon, const QString &title, const QString &) { messages << title; },
                                    [&](prompts::FileDialog, const QString &, const QString &, const QString &) {
                                        return QStringList{path};
                                    }});
        WPlot w(QStringLiteral("WAXS"));
        w.plot(result(rows({0.5, 1.5}, {-1, 4}), std::nullopt, {{"chiFile", "a.chi"}}));
        QVERIFY(w.plot1DView->exportPattern());
        QFile file(path + QStringLiteral(".txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds the curve as shown, not as received: the -1 was replaced by 4, the
        // smallest positive value.
        QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("# a.chi; Tr = 0.00000\n# x y\n0.5 4\n1.5 4\n"));
        QVERIFY(w.plot1DView->exportImage());
        QVERIFY(!QImage(path + QStringLiteral(".png")).isNull());
        QVERIFY(messages.isEmpty());
    }

    // Closing with close() and with Escape must each emit the signal exactly once, hence the
    // counts 1 and then 2. The window has to be shown again in between, and its data outlives
    // both.
    void closing_hidesEmitsSigClosedAndKeepsTheContents()
    {
        ShownPlot shown;
        QSignalSpy closed(&shown.window, &WPlot::sigClosed);
        shown.window.plot(result(rows({1, 2}, {1, 2})));
        shown.window.close();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!shown.window.isVisible());
        shown.window.show();
        QTest::keyClick(&shown.window, Qt::Key_Escape);
        QCOMPARE(closed.size(), 2);
        QVERIFY(!shown.window.isVisible());
        QVERIFY(shown.window.data());
    }

    void settings_restoreTheDockLayoutAndIgnoreABrokenOne()
    {
        {
            // The inner block destroys this window before its layout is restored, so only the
            // stored settings connect it with the next one.
            WPlot w(QStringLiteral("SAXS"));
            // Tabbed docks differ from the layout a new window starts with, which makes a
            // successful restore visible.
            w.area()->tabifyDockWidget(w.area()->findChild<QDockWidget *>(QStringLiteral("dock2D")),
                                       w.area()->findChild<QDockWidget *>(QStringLiteral("dock1D")));
            w.saveSettings();
        }
        QSettings settings;
        QVERIFY(!settings.value(QStringLiteral("WPlotSAXS/Geometry")).toByteArray().isEmpty());
        const QString saved = settings.value(QStringLiteral("WPlotSAXS/dockState")).toString();
        QVERIFY(saved.startsWith(QLatin1Char('{')));
        // The keys contain the window's name, so saving SAXS must not create an entry for WAXS.
        QVERIFY(!settings.contains(QStringLiteral("WPlotWAXS/dockState")));

        // tabifiedDockWidgets returns the other docks sharing a tab group with the given one, so
        // an empty list means the 2D dock stands alone.
        auto tabified = [](const WPlot &w) {
            auto *dock2D = w.area()->findChild<QDockWidget *>(QStringLiteral("dock2D"));
            return !w.area()->tabifiedDockWidgets(dock2D).isEmpty();
        };
        WPlot restored(QStringLiteral("SAXS"));
        restored.loadSettings();
        QVERIFY(tabified(restored));

        QStringList messages;
        prompts::ScopedHooks hooks(
            {[&](prompts::Icon, const QString &title, const QString &) { messages << title; }, nullptr});
        // Three stages at which reading can fail: text that is not JSON, JSON that is not an
        // object, and a well-formed object whose state is no usable layout. Each must leave the
        // default layout and raise no message.
        for (const QString &broken : {QStringLiteral("not json"), QStringLiteral("[1, 2]"),
                                      QStringLiteral(R"({"format": "ombrix-docks", "version": 1, "state": "AAAA"})")}) {
            settings.setValue(QStringLiteral("WPlotSAXS/dockState"), broken);
            settings.sync();
            WPlot fresh(QStringLiteral("SAXS"));
            fresh.loadSettings();
            QVERIFY2(!tabified(fresh), qPrintable(broken));
        }
        QVERIFY(messages.isEmpty());
    }
};

// The windows are widgets and need a QApplication, which this macro creates.
QTEST_MAIN(TestWPlot)
#include "tst_wplot.moc"
