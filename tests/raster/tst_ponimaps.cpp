// Rings drawn in a PONI geometry mask exactly the pixels that the integration engine's own maps put in
// their range, and their outline runs along the edges of those pixels.
#include "geometry.h"
#include "maskarray.h"
#include "outline.h"
#include "ponimaps.h"

#include <QTest>

using namespace ombrix;
using namespace ombrix::raster;

namespace {

// A tilted detector of 60 x 50 pixels of 1 mm, 0.1 m from the sample, beam near its middle.
const char kPoni[] = "poni_version: 2\n"
                     "Detector: Detector\n"
                     "Detector_config: {\"pixel1\": 0.001, \"pixel2\": 0.001, \"max_shape\": [60, 50]}\n"
                     "Distance: 0.1\nPoni1: 0.031\nPoni2: 0.024\nRot1: 0.05\nRot2: -0.03\nRot3: 0.2\n"
                     "Wavelength: 1.0e-10\n";
// Repeats max_shape of kPoni, rows first. Flat index k means pixel (k / kCols, k % kCols) in the
// mask and in the engine's maps alike.
constexpr std::size_t kRows = 60, kCols = 50;

// The reference values come straight from the integration engine, not from mapsFromPoni, so the
// two can be compared. std::get throws if the geometry or the maps could not be made.
std::vector<double> engineMap(integrate::Unit unit, bool chi)
{
    auto geometry = integrate::parsePoni(kPoni);
    auto maps = integrate::centreMaps(std::get<integrate::Geometry>(geometry), kRows, kCols, unit);
    auto &m = std::get<integrate::CentreMaps>(maps);
    return chi ? m.chiDeg : m.radial;
}

} // namespace

// The tests hold three things against each other: the engine's radial and azimuth values, the mask
// drawn from the maps, and the outline of the same ring.
class TestPoniMaps : public QObject
{
    Q_OBJECT
private slots:
    // With a wavelength of 1 A, 10 to 14 nm^-1 is about 9.1 to 12.8 degrees in 2theta, which this
    // small detector reaches. The A^-1 row equals 5 to 9 nm^-1, so a mixed-up unit would select
    // other pixels.
    void ringMasksWhatTheEngineSelects_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("q nm^-1") << int(Axis::QnmInv) << 10.0 << 14.0;
        QTest::newRow("q A^-1") << int(Axis::QAInv) << 0.5 << 0.9;
        QTest::newRow("2theta") << int(Axis::TwoThetaDeg) << 3.0 << 9.5;
    }
    void ringMasksWhatTheEngineSelects()
    {
        QFETCH(int, axis);
        QFETCH(double, low);
        QFETCH(double, high);
        auto made = mapsFromPoni(kPoni, kRows, kCols);
        QVERIFY(std::holds_alternative<std::shared_ptr<const ScatteringMaps>>(made));
        // Layers takes a plain pointer from this shared pointer, which therefore has to live as
        // long as the masks are being made.
        const auto maps = std::get<std::shared_ptr<const ScatteringMaps>>(made);
        const Axis a = Axis(axis);
        const integrate::Unit unit = a == Axis::QnmInv  ? integrate::Unit::QnmInv
                                     : a == Axis::QAInv ? integrate::Unit::QAInv
                                                        : integrate::Unit::TwoThetaDeg;
        const std::vector<double> radial = engineMap(unit, false), chi = engineMap(unit, true);
        // Counted upwards from 200, the arc ends at 380, which is 20 again: a span of 180 degrees.
        const Range arc{200, 20}; // crosses -180 / 180
        for (const bool withArc : {false, true}) {
            const Ring ring{a, Range{low, high}, withArc ? std::optional<Range>(arc) : std::nullopt};
            Layers layers;
            layers.maps = maps.get();
            const auto mask =
                makeMaskArray(NdArray(DType::Int32, {kRows, kCols}), std::vector{Shape{ring, false}}, {}, layers);
            std::size_t selected = 0;
            for (std::size_t k = 0; k < kRows * kCols; ++k) {
                // Both ends of the range belong to the ring.
                bool in = radial[k] >= low && radial[k] <= high;
                if (withArc) {
                    // Degrees past the arc's start, brought into 0 to 360. std::fmod keeps the
                    // sign of its argument, hence the added turn: chi -150 gives -350, then 10,
                    // inside; chi 30 gives -170, then 190, outside.
                    const double along = std::fmod(std::fmod(chi[k] - 200, 360.0) + 360.0, 360.0);
                    in = in && along <= 180;
                }
                selected += in;
                if (mask->data<std::int8_t>()[k] != std::int8_t(in))
                    QFAIL(qPrintable(QStringLiteral("pixel %1, arc %2").arg(k).arg(withArc)));
            }
            // Guards against an empty or nearly full selection, where the comparison would prove
            // little: between 51 and 1499 of the 3000 pixels must be chosen.
            QVERIFY2(selected > 50 && selected < kRows * kCols / 2, qPrintable(QString::number(selected)));
        }
    }

    void unusableGeometry_isReported()
    {
        QVERIFY(std::holds_alternative<std::string>(mapsFromPoni("Distance: x\n", kRows, kCols)));
        // A PONI without a wavelength gives 2theta and azimuth but no q.
        std::string noWavelength = kPoni;
        // Cuts from the key to the end of the text, which removes just that entry because it is
        // the last line of kPoni.
        noWavelength.erase(noWavelength.find("Wavelength"));
        const auto maps = std::get<std::shared_ptr<const ScatteringMaps>>(mapsFromPoni(noWavelength, kRows, kCols));
        QVERIFY(maps->map(Axis::TwoThetaDeg));
        QVERIFY(maps->map(Axis::ChiDeg));
        QVERIFY(!maps->map(Axis::QnmInv));
    }

    // Every outline segment lies between a covered and an uncovered pixel (or the border).
    void outline_separatesCoveredFromUncovered()
    {
        const auto maps = std::get<std::shared_ptr<const ScatteringMaps>>(mapsFromPoni(kPoni, kRows, kCols));
        Layers layers;
        layers.maps = maps.get();
        // The arc gives the outline two radial ends besides its inner and outer curves.
        const Ring ring{Axis::QnmInv, Range{10, 14}, Range{0, 90}};
        const auto mask =
            makeMaskArray(NdArray(DType::Int32, {kRows, kCols}), std::vector{Shape{ring, false}}, {}, layers);
        // Pixels beyond the border count as uncovered. The bounds are tested before the casts,
        // since a negative double has no valid std::size_t value; the casts then drop the
        // fraction, so 3.5 reads pixel 3.
        const auto at = [&](double i, double j) {
            if (i < 0 || j < 0 || i >= double(kRows) || j >= double(kCols))
                return 0;
            return int(mask->data<std::int8_t>()[std::size_t(i) * kCols + std::size_t(j)]);
        };
        const std::vector<Segment> outline = coverageOutline(ring, kRows, kCols, maps.get());
        QVERIFY(!outline.empty());
        double length = 0;
        for (const Segment &s : outline) {
            // Here x is the row coordinate and y the column coordinate, as the calls to at() show.
            const bool alongY = s.a.x == s.b.x;
            QVERIFY(alongY || s.a.y == s.b.y);
            // Step along the segment a pixel at a time and compare the two pixels on either side.
            const double steps = alongY ? s.b.y - s.a.y : s.b.x - s.a.x;
            // Also demands that a segment runs towards larger coordinates, which the loop below
            // relies on.
            QVERIFY(steps >= 1);
            // Half steps land in the middle of a pixel's edge. A segment from (5, 3) to (5, 6) is
            // probed at y 3.5, 4.5 and 5.5, comparing rows 4 and 5 in columns 3, 4 and 5.
            for (double t = 0.5; t < steps; t += 1) {
                const double x = alongY ? s.a.x : s.a.x + t, y = alongY ? s.a.y + t : s.a.y;
                const int before = alongY ? at(x - 1, y) : at(x, y - 1), after = alongY ? at(x, y) : at(x, y);
                QVERIFY2(before != after, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            }
            length += steps;
        }
        // The perimeter counted from the mask equals the outline's length.
        double perimeter = 0;
        // Each covered pixel adds one for every side without a covered neighbour: a lone pixel
        // gives 4, two side by side give 6. This catches missing or repeated segments, which the
        // check of single segments cannot see.
        for (std::size_t i = 0; i < kRows; ++i)
            for (std::size_t j = 0; j < kCols; ++j)
                if (at(double(i), double(j)))
                    perimeter += !at(double(i) - 1, double(j)) + !at(double(i) + 1, double(j)) +
                                 !at(double(i), double(j) - 1) + !at(double(i), double(j) + 1);
        QCOMPARE(length, perimeter);
    }
};

QTEST_APPLESS_MAIN(TestPoniMaps)
#include "tst_ponimaps.moc"
