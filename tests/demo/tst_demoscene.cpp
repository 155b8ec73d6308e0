// The demo's frames against the integration engine: the rings of each scene come out where its peaks say, so
// the geometry file and the frames agree; the gaps, dead pixels and the mask follow the Pilatus conventions;
// the EDF files carry the monitor and read back as written.
#include "detectors.h"
#include "framekit.h"
#include "integrator.h"
#include "poni.h"
#include "scene.h"

#include <algorithm>
#include <cmath>

#include <QTest>

using namespace ombrix;
using namespace ombrix::demo;
namespace ig = ombrix::integrate;

// Qt Test stores table values in QVariant, so the enum has to be a known metatype before addColumn
// and QFETCH use it. The macro must stand at global scope, which is why the name is fully
// qualified.
Q_DECLARE_METATYPE(ombrix::demo::Scene::Kind)

namespace {

// Unwraps the variant that Scene::make returns, either a scene or an error text. qFatal ends the
// whole program: QVERIFY would only return from this helper, and it has no scene to give back.
Scene makeScene(Scene::Kind kind)
{
    auto made = Scene::make(kind);
    if (const std::string *error = std::get_if<std::string>(&made))
        qFatal("%s", error->c_str());
    return std::get<Scene>(std::move(made));
}

// Reads the geometry back from the scene's own PONI text, so the tests work with what a reader of
// that file would get. If parsing gave anything but a Geometry, std::get throws.
ig::Geometry geometryOf(const Scene &scene)
{
    return std::get<ig::Geometry>(ig::parsePoni(scene.poniText()));
}

} // namespace

class TestDemoScene : public QObject
{
    Q_OBJECT
private slots:
    // Rows shared by two tests, each through its own _data slot. Qt Test does not run a slot whose
    // name ends in _data as a test, so this one only supplies rows.
    void scenes_data()
    {
        QTest::addColumn<Scene::Kind>("kind");
        QTest::newRow("saxs") << Scene::Kind::Saxs;
        QTest::newRow("waxs") << Scene::Kind::Waxs;
    }

    void frame_followsThePilatusConventionsAndTheMask_data() { scenes_data(); }
    void frame_followsThePilatusConventionsAndTheMask()
    {
        QFETCH(Scene::Kind, kind);
        const Scene scene = makeScene(kind);
        const ig::Geometry geometry = geometryOf(scene);
        // A fixed seed makes the frame, and with it the number of dead pixels checked below, the
        // same in each run.
        Random random(5);
        const NdArray frame = scene.frame(3, random);
        QCOMPARE(frame.dtype(), DType::Int32);
        QCOMPARE(frame.shape(), (NdArray::Shape{geometry.detector.rows, geometry.detector.cols}));
        QCOMPARE(scene.mask().shape(), frame.shape());
        QCOMPARE(scene.mask().dtype(), DType::Int8);

        // The gap mask comes out empty for the WAXS detector, which has no gaps. Growing it with
        // zeros to the frame's size lets the loop index it for both kinds.
        std::vector<std::uint8_t> gaps = ig::gapMask(geometry.detector, ig::Binning{});
        QCOMPARE(gaps.empty(), kind == Scene::Kind::Waxs);
        gaps.resize(frame.size(), 0);
        const std::int32_t *value = frame.data<std::int32_t>();
        const std::int8_t *mask = scene.mask().data<std::int8_t>();
        std::size_t dead = 0, masked = 0;
        // Sorts the pixels into three groups: a gap must hold -1, a dead pixel holds -2, and the
        // rest must hold a count of zero or more. A -1 outside a gap therefore fails the last
        // check.
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (gaps[i])
                QCOMPARE(value[i], -1);
            else if (value[i] == -2)
                ++dead;
            else
                QVERIFY(value[i] >= 0);
            // The rule goes one way only: a negative pixel must be masked, but a masked pixel may
            // hold a valid count, as behind the beam stop.
            if (value[i] < 0)
                QCOMPARE(mask[i], std::int8_t(1));
            masked += mask[i] != 0;
        }
        // At least 1 and at most 99 dead pixels, so the frame shows some without losing much of
        // its area.
        QVERIFY(dead > 0 && dead < 100);
        // The beam stop or the shadowed rows are masked beyond the gaps and dead pixels.
        QVERIFY(masked > dead + std::size_t(std::count(gaps.begin(), gaps.end(), 1)) + 1000);
    }

    void edf_carriesTheMonitorAndReadsBack()
    {
        const Scene scene = makeScene(Scene::Kind::Saxs);
        // Two generators with the same seed: edf() draws from one and frame() from the other, so
        // both must produce the same noise. Sharing one generator would give the second call
        // different numbers.
        Random a(9), b(9);
        const framekit::OpenResult read = framekit::openImageBytes(scene.edf(12, a), "saxs_000012.edf");
        QVERIFY2(read, read.error.c_str());
        QCOMPARE(*read.image->array, scene.frame(12, b));
        // The header carries the monitor to one decimal, so the expected value is rounded alike:
        // 12345.678 becomes round(123456.78) / 10 = 12345.7.
        QCOMPARE(std::stod(read.image->headerValue("Monitor").value()), std::round(scene.monitor(12) * 10) / 10);
        QVERIFY(scene.monitor(12) != scene.monitor(13));
        QVERIFY(read.image->headerValue("Transmission").has_value());
    }

    // Integrated with the engine, the frame shows each ring at the q its peak was drawn at.
    void rings_comeOutWhereTheyWereDrawn_data() { scenes_data(); }
    void rings_comeOutWhereTheyWereDrawn()
    {
        QFETCH(Scene::Kind, kind);
        const Scene scene = makeScene(kind);
        const ig::Geometry geometry = geometryOf(scene);
        ig::IntegrationSettings settings;
        settings.unit = ig::Unit::QnmInv;
        settings.bins = 1500;
        settings.solidAngle = false;
        ig::Corrections corrections;
        // The mask covers each negative pixel, as the frame test checks, so the -1 and -2 markers
        // do not count as intensities.
        corrections.mask = scene.mask();
        auto created = ig::Integrator::create(geometry, scene.rows(), scene.cols(), settings, corrections);
        QVERIFY(std::holds_alternative<ig::Integrator>(created));
        const ig::Integrator &integrator = std::get<ig::Integrator>(created);

        const std::size_t index = 40;
        Random random(3);
        // The checks below compare positions and the ratio of two intensities, so a common scale
        // factor on the pattern does not change their outcome.
        auto integrated = integrator.integrate(scene.frame(index, random), scene.monitor(index) / 1e5);
        QVERIFY(std::holds_alternative<ig::Pattern>(integrated));
        const ig::Pattern &pattern = std::get<ig::Pattern>(integrated);
        const double binWidth = pattern.x[1] - pattern.x[0];

        int seen = 0;
        for (const Peak &peak : scene.peaks(index)) {
            // Skips a ring whose flanks leave the pattern's range, since its maximum could be cut
            // off. With q = 0.10 and width 0.04 the lower flank is at -0.02, outside a pattern
            // that starts at 0.
            if (peak.q - 3 * peak.width < pattern.x.front() || peak.q + 3 * peak.width > pattern.x.back())
                continue;
            std::size_t best = 0;
            // Stays at -1 if no bin within two widths of the peak has more than 20 pixels, which
            // tells "nothing to look at" from a real maximum.
            double highest = -1;
            for (std::size_t k = 0; k < pattern.x.size(); ++k)
                if (std::abs(pattern.x[k] - peak.q) < 2 * peak.width && pattern.count[k] > 20 &&
                    pattern.intensity[k] > highest) {
                    highest = pattern.intensity[k];
                    best = k;
                }
            if (highest < 0)
                continue; // the ring crosses only a few pixels
            ++seen;
            // The maximum cannot be placed more finely than one bin, so a narrow ring gets a whole
            // bin of tolerance: width 0.01 with bins of 0.02 allows 0.02, while width 0.10 allows
            // 0.05.
            QVERIFY2(std::abs(pattern.x[best] - peak.q) <= std::max(peak.width / 2, binWidth),
                     qPrintable(QStringLiteral("peak at %1 found at %2").arg(peak.q).arg(pattern.x[best])));
            // A real peak: clearly above the pattern half a dozen widths away.
            const double q = peak.q + 6 * peak.width;
            // Finds the first bin at or above q, which relies on pattern.x being in ascending
            // order. If q lies past the last bin, the result equals the size and the contrast
            // check is left out.
            const auto away = std::lower_bound(pattern.x.begin(), pattern.x.end(), q) - pattern.x.begin();
            if (std::size_t(away) < pattern.x.size())
                QVERIFY(highest > 1.5 * pattern.intensity[std::size_t(away)]);
        }
        // The loop may skip rings, so a minimum of 3 for SAXS and 6 for WAXS keeps the test from
        // passing with nothing compared.
        QVERIFY2(seen >= (kind == Scene::Kind::Saxs ? 3 : 6), qPrintable(QString::number(seen)));
    }
};

QTEST_APPLESS_MAIN(TestDemoScene)
#include "tst_demoscene.moc"
