// The numbers of a job's results against the plain engine pattern of the same frame: normalisation, background,
// the WAXS multiplier and the SAXS absolute-scale formula.
#include "integrator.h"
#include "jobfixture.h"
#include "outputs.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#include <QTest>

using namespace ombrix;
using namespace ombrix::jobs;
using namespace jobtest;

namespace {

// The reference side of the tests: integrates the frame directly, without a JobHub, in 2-theta
// degrees with bounding-box splitting. These settings have to agree with what the job uses, or the
// comparisons fail. A step that fails makes std::get throw instead of returning an empty pattern.
integrate::Pattern enginePattern(const NdArray &image, double nf, std::optional<integrate::Arc> arc = {})
{
    integrate::IntegrationSettings s;
    s.azimuth = arc;
    s.unit = integrate::Unit::TwoThetaDeg;
    s.split = integrate::Split::BBox;
    auto geometry = std::get<integrate::Geometry>(integrate::parsePoni(kPoni));
    geometry.detector.negativeIsInvalid = true; // "Pilatus", as the priming request says
    auto integrator = std::get<integrate::Integrator>(integrate::Integrator::create(geometry, kRows, kCols, s, {}));
    return std::get<integrate::Pattern>(integrator.integrate(image, nf));
}

// Pixel by pixel in float64, so that averaging adds no rounding to a narrower type. Both frames
// must have kRows x kCols pixels.
NdArray mean(const NdArray &a, const NdArray &b)
{
    NdArray out(DType::Float64, {kRows, kCols});
    for (std::size_t i = 0; i < out.size(); ++i)
        out.data<double>()[i] = (a.valueAt(i) + b.valueAt(i)) / 2;
    return out;
}

// Unweighted mean of the bins whose centre lies in [lo, hi], both ends included. A window that
// holds no bin gives 0/0, a NaN, which then fails the tolerance checks of the caller.
double windowMean(const integrate::Pattern &p, double lo, double hi)
{
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < p.x.size(); ++i)
        if (p.x[i] >= lo && p.x[i] <= hi) {
            sum += p.intensity[i];
            ++n;
        }
    return sum / n;
}

} // namespace

// The slots share no state: those that run a job make their own temporary folder and JobHub. A
// slot ending in _data supplies the rows for the slot of the same name.
class TestJobResults : public QObject
{
    Q_OBJECT
private slots:
    void result_matchesTheEnginePatternThroughTheFormula_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("changes"); // JSON merged into the request
        QTest::newRow("WAXS none") << int(JobKind::Waxs) << R"({"normalization": "None"})";
        QTest::newRow("WAXS monitor") << int(JobKind::Waxs) << R"({"normalization": "Monitor"})";
        // The empty name between the two files must not count as a background: the expected value
        // is the mean of b1 and b2 alone.
        QTest::newRow("WAXS monitor, background, multiply")
            << int(JobKind::Waxs) << R"({"normalization": "Monitor", "bkgCoef": 0.5, "calibration": 2.0,
                   "backgroundFiles": ["bkg/b1.edf", "", "bkg/b2.edf"]})";
        QTest::newRow("WAXS Bkg window, background")
            << int(JobKind::Waxs) << R"({"normalization": "Bkg", "normrange": [0.3, 0.9], "bkgCoef": 1.0,
                   "backgroundFiles": ["bkg/b1.edf", "bkg/b2.edf"]})";
        // With coefficient 0 the background drops out of both the intensity and the sigma,
        // although a file is named.
        QTest::newRow("WAXS background with coefficient 0")
            << int(JobKind::Waxs) << R"({"normalization": "None", "bkgCoef": 0.0,
                                                                   "backgroundFiles": ["bkg/b1.edf"]})";
        // The factor here is 1e6 / 0.2 / 2 = 2.5e6, so a bin is expected at 2.5e6 * (I / 0.5 - Ib
        // / 0.8).
        QTest::newRow("SAXS absolute scale")
            << int(JobKind::Saxs)
            << R"({"calibration": 1000000.0, "thickness": 0.2, "concentration": 2.0, "bkgCoef": 1.0,
                   "backgroundFiles": ["bkg/b1.edf", "bkg/b2.edf"]})";
        // Concentration 0 means no division by it, and calibration is left to its default: the
        // factor is 1e6 / 0.5 = 2e6.
        QTest::newRow("SAXS no concentration") << int(JobKind::Saxs) << R"({"thickness": 0.5, "concentration": 0})";
    }
    // Runs one job per row, then rebuilds its result from engine patterns of the same frames and
    // compares bin by bin. Defaults repeated here, such as calibration 1e6 for SAXS and 1 for
    // WAXS, must follow those of the job.
    void result_matchesTheEnginePatternThroughTheFormula()
    {
        QFETCH(int, kind);
        QFETCH(QString, changes);
        const JobKind k = JobKind(kind);
        const Json change = Json::parse(changes.toStdString());
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        std::filesystem::create_directory(folder + "/bkg");
        const NdArray sample = frame(3.0), b1 = frame(1.0), b2 = frame(0.6);
        writeFrame(folder + "/sample.edf", sample, {{"Monitor", "2000"}, {"Transmission", "0.5"}});
        writeFrame(folder + "/bkg/b1.edf", b1, {{"mon", "1000"}, {"Transmission", "0.7"}});
        writeFrame(folder + "/bkg/b2.edf", b2, {{"mon", "3000"}, {"Transmission", "0.9"}});

        JobHub hub(testConfig());
        const auto errors = hub.handle(k, runRequest(k, folder, change));
        QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());
        // The result arrives some time after handle() returns, so it is polled for up to 5
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(hub.snapshot(k).result != nullptr, 5000);
        const auto result = hub.snapshot(k).result;

        const std::string norm = change.value("normalization", k == JobKind::Saxs ? "Monitor" : "None");
        const bool monitor = norm == "Monitor";
        integrate::Pattern s = enginePattern(sample, monitor ? 2000.0 : 1.0);
        // The background frames are averaged first and then divided by their mean monitor, (1000 +
        // 3000) / 2 = 2000. Dividing each frame by its own monitor before averaging would weight
        // them differently. That this equals the sample's 2000 is a matter of the chosen headers.
        integrate::Pattern b = enginePattern(mean(b1, b2), monitor ? 2000.0 : 1.0);
        if (norm == "Bkg") {
            // Sample and background are each scaled by their own window mean. The limits repeat
            // the "normrange" of the test row, so change both together.
            const double ms = windowMean(s, 0.3, 0.9), mb = windowMean(b, 0.3, 0.9);
            for (std::size_t i = 0; i < s.x.size(); ++i) {
                s.intensity[i] /= ms;
                s.sigma[i] /= ms;
                b.intensity[i] /= mb;
                b.sigma[i] /= mb;
            }
        }
        // Rows without background files get coefficient 0, which cancels the background pattern
        // computed above.
        const double coef = change.contains("backgroundFiles") ? change.value("bkgCoef", 0.0) : 0.0;
        double factor = change.value("calibration", k == JobKind::Saxs ? 1e6 : 1.0);
        double ts = 1, tb = 1;
        if (k == JobKind::Saxs) {
            factor /= change.value("thickness", 1.0);
            if (change.value("concentration", 0.0) > 0)
                factor /= change.value("concentration", 0.0);
            ts = 0.5;
            tb = 0.8; // the mean of the background frames' transmissions
            // The state reports the transmission of the sample, not the background's mean of 0.8.
            QCOMPARE(hub.snapshot(k).state["transmission"].get<double>(), 0.5);
        }
        QCOMPARE(result->x.size(), s.x.size());
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            const double expected = factor * (s.intensity[i] / ts - coef * b.intensity[i] / tb);
            // Independent errors add in quadrature: each sigma is scaled like its intensity, and
            // the background's share is added although its intensity is subtracted.
            const double sigma = factor * std::sqrt(std::pow(s.sigma[i] / ts, 2) + std::pow(coef * b.sigma[i] / tb, 2));
            QCOMPARE(result->x[i], s.x[i]);
            // A relative tolerance, because the factor spans from 1 to millions. The tiny 1e-300
            // keeps the bound above zero when the expected value is 0, and a NaN fails the
            // comparison.
            QVERIFY2(
                std::abs(result->intensity[i] - expected) <= 1e-9 * std::abs(expected) + 1e-300,
                (std::to_string(i) + ": " + std::to_string(result->intensity[i]) + " vs " + std::to_string(expected))
                    .c_str());
            QVERIFY(std::abs(result->sigma[i] - sigma) <= 1e-9 * sigma + 1e-300);
        }
        // A run with all its headers present must raise neither a warning nor an error.
        QVERIFY(hub.eventsAfter(0).empty());
    }

    // The pair (270, 330) has to be turned back into step 360 - 270 = 90 and start 360 - 330 = 30.
    // Taken literally it would give other sectors, and so a different first result.
    void marvekSaxsSlices_recoverStartAndStepFromTheClientsMirroredPair()
    {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        writeFrame(folder + "/a.edf", frame(1.0));
        JobHub hub(testConfig());
        // The user typed start 30, step 90; on Marvek the client sends (-step, -start) wrapped into [0, 360).
        QVERIFY(hub.handle(JobKind::Saxs, runRequest(JobKind::Saxs, folder,
                                                     {{"beamline", "Marvek"},
                                                      {"normalization", "None"},
                                                      {"azimuthChecked", true},
                                                      {"azimuthSlices", true},
                                                      {"azimuth", {270.0, 330.0}}}))
                    .empty());
        QTRY_VERIFY_WITH_TIMEOUT(hub.snapshot(JobKind::Saxs).result != nullptr, 5000);
        // A step of 90 divides the circle into 360 / 90 = 4 sectors, numbered from 0, so a_s4.dat
        // must not appear. The files are checked without a further wait, which relies on their
        // being written by the time the result is visible.
        for (int k = 0; k < 4; ++k)
            QVERIFY(std::filesystem::exists(folder + "/a_s" + std::to_string(k) + ".dat"));
        QVERIFY(!std::filesystem::exists(folder + "/a_s4.dat"));
        // The shown result is the first sector, the mirror image of [30, 120]: [-120, -30].
        const integrate::Pattern expected = enginePattern(frame(1.0), 1.0, integrate::Arc{-120.0, -30.0});
        const auto result = hub.snapshot(JobKind::Saxs).result;
        QCOMPARE(result->intensity.size(), expected.intensity.size());
        // The 1e6 is the default SAXS calibration; with no thickness, concentration or
        // transmission given, nothing else scales the pattern.
        for (std::size_t i = 0; i < expected.intensity.size(); ++i)
            QVERIFY(std::abs(result->intensity[i] - 1e6 * expected.intensity[i]) <= 1e-9 * 1e6 * expected.intensity[i]);
    }

    // Neither frame carries a monitor header. Both must still be integrated, with divisor 1, and
    // share a single warning.
    void missingMonitor_warnsOnceAndUsesOne()
    {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        writeFrame(folder + "/a.edf", frame(1.0), {}, 2);
        writeFrame(folder + "/b.edf", frame(2.0), {}, 1);
        JobHub hub(testConfig());
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder, {{"normalization", "Monitor"}})).empty());
        // Waits for both frames rather than for the first result, since a repeated warning could
        // come with the second one.
        QTRY_VERIFY_WITH_TIMEOUT(hub.snapshot(JobKind::Waxs).state["total"] == Json(2), 5000);
        const auto events = hub.eventsAfter(0);
        QCOMPARE(events.size(), std::size_t(1));
        QVERIFY(events[0].text.find("monitor") != std::string::npos);
        // The shown result is that of b.edf, so it must be processed after a.edf. With divisor and
        // factor 1 the values are compared without a tolerance.
        QCOMPARE(hub.snapshot(JobKind::Waxs).result->intensity, enginePattern(frame(2.0), 1.0).intensity);
    }

    // 100,000 bins over 20..20.01: every printed x apart from its neighbours and within 1e-4 of a bin width, in the
    // 1-D tables and the multicolumn table.
    void tables_printNarrowBinsApart()
    {
        constexpr std::size_t n = 100000;
        // A bin is 1e-7 wide, so the allowed error of 1e-4 widths is 1e-11. Near 20 that takes
        // about 12 significant digits; fewer would print neighbouring bins as the same number.
        constexpr double width = 0.01 / n;
        std::vector<double> x(n), ones(n, 1.0);
        for (std::size_t k = 0; k < n; ++k)
            x[k] = 20.0 + (double(k) + 0.5) * width;
        QTemporaryDir dir;
        const std::string multi = dir.filePath(QStringLiteral("m.out")).toStdString();
        auto folder = OutputFolder::open(dir.path().toStdString(), "");
        QVERIFY(std::holds_alternative<OutputFolder>(folder));
        MulticolumnTable table("m.out", 10);
        QVERIFY(table.add("a", x, ones));
        QVERIFY(table.flush(std::get<OutputFolder>(folder), {}, true).empty());
        // The first text is built in memory, the second read back from the flushed file; both go
        // through the same checks.
        for (const std::string &text : {textTable({"columns: x I sigma"}, {&x, &ones, &ones}), readAll(multi)}) {
            std::istringstream in(text);
            std::string line;
            std::size_t k = 0;
            double previous = -1;
            while (std::getline(in, line)) {
                if (line.starts_with('#'))
                    continue;
                // strtod stops after the first number, so the x column is read the same way
                // whatever columns follow it.
                const double printed = std::strtod(line.c_str(), nullptr);
                QVERIFY2(std::abs(printed - x[k]) <= 1e-4 * width, line.c_str());
                QVERIFY(printed > previous);
                previous = printed;
                ++k;
            }
            // Guards against a truncated or empty table, which the checks inside the loop would
            // let through.
            QCOMPARE(k, n);
        }
    }

    // A selection that no pixel reaches is no error of the job: its table of zeros is written and one warning
    // names the cause; the pattern is not shown.
    void emptySelection_writesZerosAndWarnsWithTheCause_data()
    {
        QTest::addColumn<QString>("changes");
        QTest::addColumn<bool>("nanFrame");
        QTest::addColumn<QString>("cause");
        // A mask value of 1 excludes the pixel, so this array leaves none to integrate.
        NdArray full(DType::Int8, {kRows, kCols});
        std::fill_n(full.data<std::int8_t>(), full.size(), std::int8_t{1});
        const Json masked = {{"maskFile", compressArray(full)}};
        QTest::newRow("every pixel masked")
            << QString::fromStdString(masked.dump()) << false << QStringLiteral("all are masked");
        QTest::newRow("radial range beyond the data")
            << R"({"useRadial": true, "radial": [40.0, 50.0]})" << false << QStringLiteral("holds no pixel");
        QTest::newRow("frame without a finite value") << "{}" << true << QStringLiteral("usable value");
    }
    void emptySelection_writesZerosAndWarnsWithTheCause()
    {
        QFETCH(QString, changes);
        QFETCH(bool, nanFrame);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        NdArray image = frame(1.0);
        if (nanFrame)
            std::fill_n(image.data<float>(), image.size(), std::numeric_limits<float>::quiet_NaN());
        writeFrame(folder + "/a.edf", image, {}, 1);
        JobHub hub(testConfig());
        Json request = Json::parse(changes.toStdString());
        // The frame has no monitor header; without normalisation the missing-monitor warning
        // cannot add a second event.
        request["normalization"] = "None";
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder, request)).empty());
        // The frame counts towards the total even though it yields no result to show, so waiting
        // for a result would time out.
        QTRY_VERIFY_WITH_TIMEOUT(hub.snapshot(JobKind::Waxs).state["total"] == Json(1), 5000);
        const auto events = hub.eventsAfter(0);
        QCOMPARE(events.size(), std::size_t(1));
        QVERIFY(!events[0].isError);
        QVERIFY2(QString::fromStdString(events[0].text).contains(cause), events[0].text.c_str());
        QVERIFY(!hub.snapshot(JobKind::Waxs).result);
        std::istringstream table(readAll(folder + "/a.dat"));
        std::string line;
        int rows = 0;
        while (std::getline(table, line)) {
            if (line.starts_with('#'))
                continue;
            // Starting at -1 makes a row with missing columns fail: extraction at the end of the
            // line leaves the variable unchanged, whereas a start of 0 would pass as a valid zero.
            double x = 0, intensity = -1, sigma = -1;
            std::istringstream(line) >> x >> intensity >> sigma;
            QCOMPARE(intensity, 0.0);
            QCOMPARE(sigma, 0.0);
            ++rows;
        }
        // The zeros must fill a whole table; a file with headers alone would otherwise pass.
        QVERIFY(rows >= 100);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJobResults)
#include "tst_jobresults.moc"
