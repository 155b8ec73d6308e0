// Pixel centres, corners and the spline's area factor against pyFAI's detector (calc_cartesian_positions,
// get_pixel_corners, the solid angle with and without the spline), with and without binning and spline.
#include "geometry.h"
#include "pixelgrid.h"
#include "pyfaireference.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include <QTest>

using namespace ombrix::integrate;
using nlohmann::json;

namespace {

// One configuration that pyFAI and makePixelGrid both work out. Its position in kCases is also its
// key in the reference: case 2 is answers()["grids"][2] and has arrays named "grid2_...".
struct GridCase
{
    const char *label;
    std::string name, config;
    // Selects the distortion spline of the test data for both sides: its path goes to pyFAI, the
    // parsed Spline to withSpline and makePixelGrid.
    bool spline;
    // Detector pixels per frame pixel, b1 along the rows and b2 along the columns.
    std::size_t b1, b2;
};

// The pixel sizes differ and the shape is not square, so that exchanging the two axes changes the
// numbers.
const std::string kGeneric = R"({"pixel1": 1e-4, "pixel2": 1.2e-4, "max_shape": [90, 110]})";
// Fits the spline file, whose pixel sizes tst_spline.cpp reads as 120 in X and 100 in Y: X goes
// with pixel2 and Y with pixel1.
const std::string kSplineDetector = R"({"pixel1": 1e-4, "pixel2": 1.2e-4, "max_shape": [100, 100]})";

// The binned Pilatus divides evenly: 1043 x 981 pixels by 7 x 3 give a frame of 149 x 327.
const std::vector<GridCase> kCases = {
    {"generic, unequal pixels", "Detector", kGeneric, false, 1, 1},
    {"Pilatus 1M binned 7 x 3", "Pilatus1M", "", false, 7, 3},
    {"spline", "Detector", kSplineDetector, true, 1, 1},
    {"spline binned 2 x 4", "Detector", kSplineDetector, true, 2, 4},
};

// Ends the program through qFatal when the file does not parse, because QVERIFY returns without a
// value and cannot be used in a function that returns a Spline.
Spline fixtureSpline()
{
    std::ifstream in(test::dataFile("distortion.spline"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto spline = parseSpline(text.str());
    if (auto *error = std::get_if<std::string>(&spline))
        qFatal("%s", error->c_str());
    return std::get<Spline>(spline);
}

// The largest difference in units of `unit`, beyond the single-precision rounding pyFAI keeps positions in.
double worstDifference(const std::vector<double> &actual, const std::vector<double> &expected, double unit)
{
    // An infinite difference exceeds whatever limit the caller sets, and returning here keeps the
    // loop from indexing past the shorter vector.
    if (actual.size() != expected.size())
        return INFINITY;
    double worst = 0.0;
    // The allowance is about one float epsilon of the expected value. For a position of 0.1 and a
    // unit of 1e-4 it is 1.2e-8, so a difference of 1.3e-8 leaves 1e-9 / 1e-4 = 1e-5 pixel.
    for (std::size_t k = 0; k < actual.size(); ++k)
        worst =
            std::max(worst, std::max(0.0, std::abs(actual[k] - expected[k]) - 1.2e-7 * std::abs(expected[k])) / unit);
    return worst;
}

// Filled by a single pyFAI run in initTestCase for the whole of kCases. It stays empty when pyFAI
// is not installed.
std::optional<test::PyfaiReference> reference;

} // namespace

class TestPixelGrid : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A plain return, since QSKIP in initTestCase would skip the whole class, and
        // centreMaps_followTheGridsCentres needs no pyFAI.
        if (!test::PyfaiReference::available())
            return;
        json grids = json::array();
        // The items are sent in the order of kCases, which grid_matchesPyfai relies on when it
        // looks up answers by index.
        for (const GridCase &c : kCases) {
            json item = {{"name", c.name}, {"config", c.config}, {"binning", {c.b1, c.b2}}};
            if (c.spline)
                item["spline"] = test::dataFile("distortion.spline");
            grids.push_back(item);
        }
        std::string error;
        reference = test::PyfaiReference::run({{"grids", grids}}, &error);
        QVERIFY2(reference, error.c_str());
    }

    void grid_matchesPyfai()
    {
        if (!reference)
            QSKIP("pyFAI is not installed");
        const Spline spline = fixtureSpline();
        for (std::size_t k = 0; k < kCases.size(); ++k) {
            const GridCase &c = kCases[k];
            const json &expected = reference->answers()["grids"][k];
            DetectorModel model = std::get<DetectorModel>(makeDetector(c.name, c.config));
            // The spline has to be in the model before the frame shape is fitted and the grid is
            // made from it.
            if (c.spline)
                model = withSpline(model, spline);
            const std::size_t rows = expected["shape"][0], cols = expected["shape"][1];
            // The binning is worked out from the frame's shape alone and must come out as the
            // factors sent to pyFAI: a 50 x 25 frame on the 100 x 100 detector is 2 x 4.
            const auto binning = fitFrameShape(model, rows, cols);
            QVERIFY2(std::holds_alternative<Binning>(binning), c.label);
            // The inner parentheses are needed: without them the preprocessor would split the
            // macro's arguments at the comma inside the braces.
            QVERIFY2((std::get<Binning>(binning) == Binning{c.b1, c.b2}), c.label);
            // The model keeps the size of an unbinned pixel while pyFAI reports the binned one, so
            // 1e-4 is multiplied by 2 in the last case, and 1.2e-4 by 4 on the next line.
            QCOMPARE(model.pixel1 * double(c.b1), expected["pixel1"].get<double>());
            QCOMPARE(model.pixel2 * double(c.b2), expected["pixel2"].get<double>());

            const PixelGrid grid = makePixelGrid(model, {c.b1, c.b2}, rows, cols, c.spline ? &spline : nullptr);
            QCOMPARE(grid.rows, rows);
            QCOMPARE(grid.cols, cols);
            const std::string prefix = "grid" + std::to_string(k) + "_";
            const double pixel1 = expected["pixel1"].get<double>(), pixel2 = expected["pixel2"].get<double>();
            // Pairs each coordinate with the binned pixel size along its own axis, which turns
            // differences of position into fractions of a frame pixel. The order must match that
            // of names below.
            const std::pair<const std::vector<double> *, double> compared[] = {
                {&grid.centre1, pixel1}, {&grid.centre2, pixel2}, {&grid.corner1, pixel1}, {&grid.corner2, pixel2}};
            const char *names[] = {"centre1", "centre2", "corner1", "corner2"};
            for (std::size_t a = 0; a < 4; ++a) {
                const double worst =
                    worstDifference(*compared[a].first, reference->array(prefix + names[a]), compared[a].second);
                // pyFAI evaluates the spline in single precision: about 1e-5 pixel.
                QVERIFY2(worst < 2e-5,
                         (std::string(c.label) + ": " + names[a] + " differs by " + std::to_string(worst) + " pixel")
                             .c_str());
            }
            if (c.spline) {
                // The area factor is a ratio without a length unit, so it is compared as it
                // stands.
                const double worst = worstDifference(grid.splineArea, reference->array(prefix + "area"), 1.0);
                QVERIFY2(worst < 1e-6, (std::string(c.label) + ": area differs by " + std::to_string(worst)).c_str());
            } else {
                // Without a spline no factors are stored at all, not a vector of ones.
                QVERIFY(grid.splineArea.empty());
            }
        }
    }

    // The per-pixel maps of the mask editor's rings take the grid's centres through the geometry, whether they
    // are built from rows and columns of positions (no spline, rows split among threads) or from the grid.
    void centreMaps_followTheGridsCentres()
    {
        const Spline spline = fixtureSpline();
        for (const GridCase &c : kCases) {
            Geometry geometry;
            geometry.detector = std::get<DetectorModel>(makeDetector(c.name, c.config));
            if (c.spline)
                geometry.detector = withSpline(geometry.detector, spline);
            // No rotation is zero and their signs differ, so a rotation that is left out or turned
            // the wrong way would move the centres.
            geometry.dist = 0.08;
            geometry.poni1 = 0.004;
            geometry.poni2 = 0.006;
            geometry.rot1 = 0.05;
            geometry.rot2 = -0.03;
            geometry.rot3 = 0.2;
            geometry.wavelength = 1e-10;
            const std::size_t rows = geometry.detector.rows / c.b1, cols = geometry.detector.cols / c.b2;
            const PixelGrid grid =
                makePixelGrid(geometry.detector, {c.b1, c.b2}, rows, cols, c.spline ? &spline : nullptr);
            // Taken from the finished geometry, since the distance, poni and rotations set above
            // determine the positions it returns.
            const Orientation orientation(geometry);
            for (const Unit unit : {Unit::TwoThetaDeg, Unit::QnmInv}) {
                auto made = centreMaps(geometry, rows, cols, unit, c.spline ? &spline : nullptr);
                QVERIFY2(std::holds_alternative<CentreMaps>(made), c.label);
                const CentreMaps &maps = std::get<CentreMaps>(made);
                // Checked before the loop, which indexes the maps up to rows * cols.
                QCOMPARE(maps.radial.size(), rows * cols);
                for (std::size_t k = 0; k < rows * cols; ++k) {
                    const LabVector t = orientation.lab(grid.centre1[k], grid.centre2[k]);
                    // Compared for exact equality on purpose: both ways have to do the same
                    // arithmetic in the same order, and a change that moves even the last bit of a
                    // value fails here.
                    if (maps.radial[k] != orientation.radial(t, unit) * unitScale(unit) ||
                        maps.chiDeg[k] != Orientation::chi(t) * (180.0 / std::numbers::pi))
                        QFAIL(qPrintable(QStringLiteral("%1: pixel %2").arg(QLatin1String(c.label)).arg(k)));
                }
            }
        }
    }
};

// Provides a main() with a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPixelGrid)
#include "tst_pixelgrid.moc"
