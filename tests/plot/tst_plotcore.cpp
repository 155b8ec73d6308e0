// What the plot windows keep and draw without widgets: the run's history (series, the memory budget,
// clearing), the overlay's stacked and difference curves, and the series as a text table.
#include "history.h"
#include "overlay.h"
#include "pixelreadout.h"
#include "rowtimes.h"
#include "seriesexport.h"

#include <cmath>
#include <numbers>
#include <sstream>

#include <QTest>

using namespace ombrix;
using namespace ombrix::plot;

namespace {

std::vector<double> axis(std::size_t bins, double step = 0.1)
{
    std::vector<double> x(bins);
    for (std::size_t k = 0; k < bins; ++k)
        x[k] = step * double(k + 1);
    return x;
}

HistoryEntry entry(const std::string &file, std::size_t bins, double level, bool withImage = false)
{
    HistoryEntry e;
    e.file = file;
    e.time = level;
    e.y.assign(bins, level);
    e.sigma.assign(bins, 1.0);
    if (withImage)
        e.image = std::make_shared<NdArray>(NdArray::fromValues<double>({64, 64}, std::vector<double>(4096, level)));
    return e;
}

// Appended rather than "f" + to_string: GCC 12 at -O3 warns falsely about the latter.
std::string numbered(int k)
{
    std::string name = "f";
    name += std::to_string(k);
    return name;
}

std::vector<std::string> files(const HistorySeries &series)
{
    std::vector<std::string> names;
    for (const auto &e : series.entries)
        names.push_back(e.file);
    return names;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void seriesOpenOnStartAndOnNewAxis()
    {
        History history;
        history.append(axis(10), entry("a", 10, 1));
        history.append(axis(10), entry("b", 10, 2));
        history.append(axis(12), entry("c", 12, 3)); // new bins: a series of its own
        history.startSeries("/data/run2");
        history.append(axis(12), entry("d", 12, 4)); // same axis, but a new job
        history.append(axis(12), entry("e", 12, 5));
        history.append(axis(12, 0.2), entry("f", 12, 6)); // same bins, other range

        const auto &series = history.series();
        QCOMPARE(series.size(), std::size_t(4));
        QCOMPARE(files(series[0]), (std::vector<std::string>{"a", "b"}));
        QCOMPARE(files(series[1]), (std::vector<std::string>{"c"}));
        QCOMPARE(files(series[2]), (std::vector<std::string>{"d", "e"}));
        QCOMPARE(files(series[3]), (std::vector<std::string>{"f"}));
        QCOMPARE(series[2].label, std::string("/data/run2"));
        QCOMPARE(series[3].label, std::string("/data/run2")); // an axis change keeps the job's folder
        QCOMPARE(series[2].entries[1].frame, std::size_t(2));
        QVERIFY(series[0].id != series[1].id && series[2].id != series[3].id);
        QCOMPARE(history.findSeries(series[2].id), &series[2]);
        QCOMPARE(history.findSeries(9999), nullptr);
    }

    void budgetDropsOldestFirstAndKeepsFrameNumbers()
    {
        // Each entry of 1000 bins holds 16 kB of y and sigma: a 100 kB budget keeps about six.
        History history(100'000);
        for (int k = 0; k < 8; ++k)
            history.append(axis(1000), entry(numbered(k), 1000, k));
        history.startSeries("second");
        for (int k = 8; k < 20; ++k)
            history.append(axis(1000), entry(numbered(k), 1000, k));

        QVERIFY(history.bytes() <= history.budget());
        QCOMPARE(history.series().size(), std::size_t(1)); // the first series is gone entirely
        const HistorySeries &kept = history.series().front();
        QCOMPARE(kept.label, std::string("second"));
        QCOMPARE(kept.entries.back().file, std::string("f19"));
        QCOMPARE(kept.entries.back().frame, std::size_t(12));
        QCOMPARE(kept.entries.front().frame, kept.dropped + 1);
        QCOMPARE(history.droppedTotal(), std::size_t(20) - kept.entries.size());

        // A smaller budget drops more at once; the newest pattern stays even when it alone is too big.
        history.setBudget(1);
        QCOMPARE(history.entryCount(), std::size_t(1));
        QCOMPARE(history.series().front().entries.front().file, std::string("f19"));
    }

    void onlyNewestImagesAreKept()
    {
        History history(History::kDefaultBudgetBytes, 2);
        for (int k = 0; k < 5; ++k)
            history.append(axis(10), entry("f", 10, k, true));
        const auto &entries = history.series().front().entries;
        std::vector<bool> hasImage;
        for (const auto &e : entries)
            hasImage.push_back(bool(e.image));
        QCOMPARE(hasImage, (std::vector<bool>{false, false, false, true, true}));
        // The stripped images no longer count against the budget.
        History without(History::kDefaultBudgetBytes, 0);
        for (int k = 0; k < 5; ++k)
            without.append(axis(10), entry("f", 10, k, false));
        QCOMPARE(history.bytes() - without.bytes(), 2 * (4096 * sizeof(double) + sizeof(NdArray)));
    }

    void clearEmptiesAndRestartsNumbering()
    {
        History history(10'000);
        for (int k = 0; k < 10; ++k)
            history.append(axis(100), entry("f", 100, k));
        QVERIFY(history.droppedTotal() > 0);
        history.clear();
        QCOMPARE(history.series().size(), std::size_t(0));
        QCOMPARE(history.bytes(), std::size_t(0));
        QCOMPARE(history.droppedTotal(), std::size_t(0));
        history.append(axis(100), entry("g", 100, 1));
        QCOMPARE(history.series().front().entries.front().frame, std::size_t(1));
    }

    void overlayStacksAndSubtracts()
    {
        const std::vector<Curve> pins = {
            {"a", {1, 2, 3}, {1, 2, 4}}, {"b", {1, 2, 3}, {3, 3, 3}}, {"c", {1, 2, 4}, {5, 5, 5}}};
        QCOMPARE(overlayCurves(pins, {}), pins);

        OverlayOptions log{true, true, std::nullopt};
        const auto stacked = overlayCurves(pins, log);
        QCOMPARE(stacked[1].y, (std::vector<double>{30, 30, 30}));
        QCOMPARE(stacked[2].y, (std::vector<double>{500, 500, 500}));

        OverlayOptions linear{true, false, std::nullopt};
        QCOMPARE(overlayCurves(pins, linear)[2].y, (std::vector<double>{13, 13, 13})); // span 4 per step

        // Against "b": "a" minus "b"; "c" lies on another axis and is left out; the reference too.
        OverlayOptions difference{false, true, std::size_t(1)};
        const auto diff = overlayCurves(pins, difference);
        QCOMPARE(diff.size(), std::size_t(1));
        QCOMPARE(diff[0].y, (std::vector<double>{-2, -1, 1}));
        QCOMPARE(diff[0].name, std::string("a − b"));
        // A reference beyond the pins is no difference at all.
        QCOMPARE(overlayCurves(pins, {false, false, std::size_t(7)}), pins);
    }

    void seriesTableHasOneColumnPerPattern()
    {
        History history;
        history.startSeries("/beam/time\nrun");
        history.append({0.5, 1.0}, entry("first\nline", 2, 3));
        history.append({0.5, 1.0}, entry("second", 2, 4));
        std::ostringstream out;
        writeSeriesTable(history.series().front(), "q (nm⁻¹)", out);
        QCOMPARE(out.str(), std::string("# series 1: /beam/time run\n"
                                        "# frame 1: first line\n"
                                        "# frame 2: second\n"
                                        "# q (nm⁻¹) I_1 I_2\n"
                                        "0.5 3 4\n"
                                        "1 3 4\n"));
    }

    // Rows against time: each lasts until the next, the newest as long as the middle interval, and a clock
    // that went back takes no time rather than overlapping its neighbour.
    void rowTimesPlaceRowsByTheirTime_data()
    {
        QTest::addColumn<std::vector<double>>("times");
        QTest::addColumn<double>("end");
        QTest::addColumn<std::vector<double>>("probes");
        QTest::addColumn<std::vector<int>>("rows");
        QTest::newRow("a pause") << std::vector<double>{0, 1, 2, 10} << 11.0
                                 << std::vector<double>{-0.1, 0, 1.5, 9.9, 10.5, 11}
                                 << std::vector<int>{-1, 0, 1, 2, 3, -1};
        QTest::newRow("clock back") << std::vector<double>{5, 7, 6, 9} << 11.0 << std::vector<double>{6.5, 7, 8.9}
                                    << std::vector<int>{0, 2, 2};
        QTest::newRow("one row lasts a second")
            << std::vector<double>{3} << 4.0 << std::vector<double>{3.9} << std::vector<int>{0};
        QTest::newRow("none") << std::vector<double>{} << 0.0 << std::vector<double>{0} << std::vector<int>{-1};
    }
    void rowTimesPlaceRowsByTheirTime()
    {
        QFETCH(std::vector<double>, times);
        QFETCH(double, end);
        QFETCH(std::vector<double>, probes);
        QFETCH(std::vector<int>, rows);
        const RowTimes layout(times);
        QCOMPARE(layout.end(), end);
        for (std::size_t k = 0; k < probes.size(); ++k)
            QCOMPARE(layout.rowAt(probes[k]), rows[k]);
    }

    void pixelReadoutGivesRadialValueAndChi_data()
    {
        QTest::addColumn<QString>("units");
        QTest::addColumn<bool>("withWavelength");
        QTest::addColumn<QString>("expected");
        // Pixel (99, 49) of 0.1 mm pixels, the PONI at (5 mm, 5 mm), 0.1 m away: 4.95 mm down, 0.05 mm left.
        const double r = std::hypot(4.95e-3, 0.05e-3), twoTheta = std::atan2(r, 0.1);
        const double q = 4 * std::numbers::pi / 0.1 * std::sin(twoTheta / 2); // nm⁻¹ at 1 Å
        const double chi = std::atan2(4.95e-3, -0.05e-3) * 180 / std::numbers::pi;
        const auto text = [](const char *format, double radial, double chi) {
            return QString::asprintf(format, radial, chi);
        };
        QTest::newRow("2theta") << QStringLiteral("t") << true
                                << text("2θ = %.4g°, χ = %.1f°", twoTheta * 180 / std::numbers::pi, chi);
        QTest::newRow("q nm") << QStringLiteral("q") << true << text("q = %.4g nm⁻¹, χ = %.1f°", q, chi);
        QTest::newRow("q angstrom") << QStringLiteral("a") << true << text("q = %.4g Å⁻¹, χ = %.1f°", q / 10, chi);
        QTest::newRow("q without wavelength")
            << QStringLiteral("q") << false << text("2θ = %.4g°, χ = %.1f°", twoTheta * 180 / std::numbers::pi, chi);
    }
    void pixelReadoutGivesRadialValueAndChi()
    {
        QFETCH(QString, units);
        QFETCH(bool, withWavelength);
        QFETCH(QString, expected);
        std::string poni = "poni_version: 2\nDetector: Detector\n"
                           "Detector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"max_shape\": [100, 100]}\n"
                           "Distance: 0.1\nPoni1: 0.005\nPoni2: 0.005\nRot1: 0\nRot2: 0\nRot3: 0\n";
        if (withWavelength)
            poni += "Wavelength: 1e-10\n";
        auto readout = PixelReadout::fromPoni(poni, units.toStdString());
        QVERIFY(std::holds_alternative<PixelReadout>(readout));
        QCOMPARE(QString::fromStdString(std::get<PixelReadout>(readout).describe(99, 49)), expected);
        QVERIFY(std::holds_alternative<std::string>(PixelReadout::fromPoni("Distance: x\n", "q")));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_plotcore.moc"
