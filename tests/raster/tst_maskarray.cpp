// The coverage rule of mask shapes and thresholds, on small images drawn as pictures.
#include "coverage.h"
#include "maskarray.h"

#include <cmath>
#include <random>
#include <vector>

#include <QTest>

using namespace ombrix;
using namespace ombrix::raster;

// These declarations let the types be test data columns, and they belong at global scope. The
// commas-free type names matter too, since the macro takes a single argument.
Q_DECLARE_METATYPE(std::vector<ombrix::raster::Shape>)
Q_DECLARE_METATYPE(ombrix::raster::Thresholds)
Q_DECLARE_METATYPE(ombrix::NdArray)
Q_DECLARE_METATYPE(std::vector<const char *>)
Q_DECLARE_METATYPE(std::vector<ombrix::raster::MaskOperation>)
Q_DECLARE_METATYPE(ombrix::raster::Ring)

namespace {

// Pictures are drawn as the image is shown: one text line per y (second axis), one character per x (first
// axis). '#' is a masked pixel.
using Picture = std::vector<const char *>;

// Values are stored with the second axis running fastest, so the pixel at (i, j) has index i *
// dim(1) + j, while the text runs over i within a line. Any non-zero value is drawn as '#'. The
// mask must be two-dimensional and Int8, which maskPicture checks first.
QByteArray pictureOf(const NdArray &mask)
{
    QByteArray text;
    for (std::size_t j = 0; j < mask.dim(1); ++j) {
        text += '\n';
        for (std::size_t i = 0; i < mask.dim(0); ++i)
            text += mask.data<std::int8_t>()[i * mask.dim(1) + j] ? '#' : '.';
    }
    return text;
}

// Each line starts with a line break, just as in pictureOf, so that the two texts compare equal
// and a failure prints as pictures one below the other.
QByteArray joined(const Picture &picture)
{
    QByteArray text;
    for (const char *line : picture)
        text += '\n' + QByteArray(line);
    return text;
}

// A float image of rows x cols pixels, all `value`.
NdArray image(std::size_t rows, std::size_t cols, double value = 7)
{
    NdArray a(DType::Float64, {rows, cols});
    std::fill(a.data<double>(), a.data<double>() + a.size(), value);
    return a;
}

// Vertices are in image coordinates, where pixel (i, j) spans i to i + 1 and j to j + 1 and its
// centre lies at (i + 0.5, j + 0.5).
Shape polygon(std::vector<Point> vertices, bool inverted = false)
{
    return {Polygon{std::move(vertices)}, inverted};
}

// `pos` is the corner of the unturned bounding box, not the centre, and the angle in degrees turns
// the shape about that corner.
Shape ellipse(Point pos, double w, double h, double angle = 0, bool inverted = false)
{
    return {Ellipse{pos, w, h, angle}, inverted};
}

// An ellipse given by its centre, turned about it.
Ellipse ellipseAround(Point centre, double w, double h, double angle)
{
    // With the corner at the origin, toImage gives the offset from corner to centre after turning;
    // subtracting it from the wanted centre gives the corner. For 8 x 2 at 45 degrees the offset
    // is about (2.12, 3.54), so a centre of (5, 5) puts the corner near (2.88, 1.46).
    Ellipse e{{0, 0}, w, h, angle};
    const Point c = toImage(e, {w / 2, h / 2});
    e.pos = {centre.x - c.x, centre.y - c.y};
    return e;
}

// Failures come back as text, so a comparison reports them like a wrong picture. Type and shape
// are checked before drawing because pictureOf reads the data as Int8.
QByteArray maskPicture(const NdArray &img, const std::vector<Shape> &shapes, Thresholds thresholds = {})
{
    const auto mask = makeMaskArray(img, shapes, thresholds);
    if (!mask)
        return "no mask";
    if (mask->dtype() != DType::Int8 || mask->shape() != img.shape())
        return "wrong type or shape";
    return pictureOf(*mask);
}

} // namespace

class TestMaskArray : public QObject
{
    Q_OBJECT
private slots:
    // The expected pictures follow one rule: a pixel is masked if its centre lies in a normal
    // shape, or if there are inverted shapes and its centre lies in none of them.
    void shapesCoverPixelCentres_data()
    {
        QTest::addColumn<std::vector<Shape>>("shapes");
        QTest::addColumn<Picture>("expected");
        QTest::newRow("square on pixel edges: left and top edges in, right and bottom out")
            << std::vector{polygon({{2, 2}, {5, 2}, {5, 5}, {2, 5}})}
            << Picture{"........", "........", "..###...", "..###...", "..###...", "........"};
        // The slanted sides run exactly through pixel centres. At x = 4.5 the triangle reaches
        // from y = 0.5 to 5.5: the centre at 0.5 counts as inside and the one at 5.5 does not, so
        // neighbouring shapes do not share pixels.
        QTest::newRow("triangle of the editor, apex at the anchor")
            << std::vector{polygon({{7, 3}, {2, -2}, {2, 8}})}
            << Picture{"..###...", "..####..", "..#####.", "..####..", "..###...", "..##....", "..#.....", "........"};
        QTest::newRow("concave polygon keeps its notch")
            << std::vector{polygon({{0, 0}, {6, 0}, {6, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 4}, {0, 4}})}
            << Picture{"######..", "######..", "##..##..", "##..##..", "........", "........"};
        QTest::newRow("crossed polygon is filled even-odd: its two lobes")
            << std::vector{polygon({{0, 0}, {6, 6}, {6, 0}, {0, 6}})}
            << Picture{"#....#..", "##..##..", "######..", "##..##..", "#....#..", "........"};
        // The centre is (4, 3) and the radius 2. The corner pixel's centre (2.5, 1.5) is 2.12 away
        // and stays out, while (3.5, 1.5) is 1.58 away and is in.
        QTest::newRow("circle of size 4: twelve pixels, not the corners")
            << std::vector{ellipse({2, 1}, 4, 4)}
            << Picture{"........", "...##...", "..####..", "..####..", "...##...", "........"};
        // The quarter turn about (6, 1) sends the width of 4 towards larger y and the height of 2
        // towards smaller x, so the ellipse fills the box from (4, 1) to (6, 5).
        QTest::newRow("ellipse turned a quarter about its corner")
            << std::vector{ellipse({6, 1}, 4, 2, 90)}
            << Picture{"........", "....##..", "....##..", "....##..", "....##..", "........"};
        QTest::newRow("zero-valued pixels count like any other")
            << std::vector{ellipse({2, 1}, 4, 4)}
            << Picture{"........", "...##...", "..####..", "..####..", "...##...", "........"};
        // Spans must be cut at the border, not have their ends moved onto it, or outside parts
        // would mask the edge pixels.
        QTest::newRow("shape partly outside: only its part inside the image, nothing pushed to the edge")
            << std::vector{polygon({{-3, -3}, {3, -3}, {3, 2}, {-3, 2}}), ellipse({5, 3}, 6, 6)}
            << Picture{"###.....", "###.....", "........", "......##", ".....###", ".....###"};
        QTest::newRow("overlapping polygons: their union")
            << std::vector{polygon({{1, 1}, {5, 1}, {5, 3}, {1, 3}}), polygon({{3, 2}, {7, 2}, {7, 5}, {3, 5}})}
            << Picture{"........", ".####...", ".######.", "...####.", "...####.", "........"};
        // One inverted shape masks everything outside it, so the normal circle on the right adds
        // nothing visible.
        QTest::newRow("inverted circle beside a normal one: only the inverted circle's inside is used")
            << std::vector{ellipse({0, 1}, 4, 4, 0, true), ellipse({4, 1}, 4, 4)}
            << Picture{"########", "#..#####", "....####", "....####", "#..#####", "########"};
        QTest::newRow("normal shape over an inverted one stays masked")
            << std::vector{polygon({{2, 2}, {4, 2}, {4, 3}, {2, 3}}), ellipse({0, 0}, 8, 6, 0, true)}
            << Picture{"##....##", "#......#", "..##....", "........", "#......#", "##....##"};
        QTest::newRow("two inverted shapes: the union of their insides is used")
            << std::vector{polygon({{0, 0}, {3, 0}, {3, 3}, {0, 3}}, true),
                           polygon({{2, 2}, {6, 2}, {6, 4}, {2, 4}}, true)}
            << Picture{"...#####", "...#####", "......##", "##....##", "########", "########"};
        QTest::newRow("inverted shape wholly outside the image: everything masked")
            << std::vector{ellipse({20, 20}, 4, 4, 0, true)}
            << Picture{"########", "########", "########", "########", "########", "########"};
        // An inverted shape that covers no pixel still counts as inverted. It unmasks nothing, so
        // the whole image stays masked.
        QTest::newRow("inverted shape without area: everything masked")
            << std::vector{ellipse({2, 2}, 0, 3, 0, true), polygon({{1, 1}, {5, 1}, {3, 1}}, true)}
            << Picture{"########", "########", "########", "########", "########", "########"};
        QTest::newRow("no shapes: nothing masked")
            << std::vector<Shape>{} << Picture{"........", "........", "........", "........", "........", "........"};
    }
    void shapesCoverPixelCentres()
    {
        QFETCH(std::vector<Shape>, shapes);
        QFETCH(Picture, expected);
        // Only the row whose tag begins with "zero-valued" gets an image of zeros; changing that
        // tag would turn it into a plain repeat of the circle row.
        const bool zeros = QByteArray(QTest::currentDataTag()).startsWith("zero-valued");
        // The pictures set the number of y lines, while the width of eight pixels is fixed for all
        // rows.
        const NdArray img = image(8, expected.size(), zeros ? 0 : 7);
        QCOMPARE(maskPicture(img, shapes), joined(expected));
        std::reverse(shapes.begin(), shapes.end());
        QCOMPARE(maskPicture(img, shapes), joined(expected)); // the order of the shapes plays no part
    }

    void turnedThinEllipse_leavesNoHoles()
    {
        // Eight pixels long, two wide, along the diagonal: every pixel centre on its long axis within the
        // ends is covered, and nothing off the band is.
        const NdArray img = image(10, 10);
        const Ellipse e = ellipseAround({5, 5}, 8, 2, 45);
        const auto mask = makeMaskArray(img, std::vector{Shape{e, false}}, {});
        QVERIFY(mask);
        const auto at = [&](int i, int j) { return mask->data<std::int8_t>()[i * 10 + j]; };
        // The pixels at i = 2 and i = 7 are the last ones: their centres lie 3.54 from the middle
        // along the axis, within the half-length of 4.
        for (int i = 2; i <= 7; ++i)
            QVERIFY2(at(i, i) == 1, qPrintable(QString::number(i)));
        QCOMPARE(at(1, 1), std::int8_t(0)); // centre 3.96 along the axis from the middle: past the end
        QCOMPARE(at(3, 7), std::int8_t(0));
        QCOMPARE(at(4, 5), std::int8_t(1)); // 0.71 off the axis, inside the half-width of 1
        QCOMPARE(at(3, 5), std::int8_t(0)); // 1.41 off the axis
    }

    // The scanline fill must agree with the inside test at every pixel centre, for any placement.
    void spansAgreeWithInsideTest()
    {
        // A fixed seed repeats the same shapes on each run, so the round number in a failure
        // message is enough to find the shape again.
        std::mt19937 random(12345);
        // The coordinates reach beyond the 33 x 29 image on all sides, so many shapes are cut by
        // its border, and the angles go past a full turn both ways.
        std::uniform_real_distribution<double> coord(-8, 40), extent(0.2, 30), angle(-400, 400);
        // Unequal sides make a swap of the two axes show up.
        const std::size_t rows = 33, cols = 29;
        for (int round = 0; round < 300; ++round) {
            Geometry shape;
            if (round % 2) {
                Polygon p;
                // Three to nine vertices in random order, so many of the polygons cross themselves
                // and exercise the even-odd rule.
                const int n = 3 + round % 7;
                for (int k = 0; k < n; ++k)
                    p.vertices.push_back({coord(random), coord(random)});
                shape = p;
            } else {
                // Every tenth round uses an exact multiple of 90 degrees, from 0 up to 29 quarter
                // turns, where the sides are parallel to the pixel grid; random angles would
                // practically never hit these.
                const double a = round % 10 == 0 ? 90.0 * (round / 10) : angle(random);
                shape = Ellipse{{coord(random), coord(random)}, extent(random), extent(random), a};
            }
            std::vector<std::int8_t> covered(rows * cols, 0);
            // A span belongs to one i and covers j0 up to but not including j1. It must not be
            // empty and must lie within the image.
            forEachSpan(shape, rows, cols, [&](std::size_t i, std::size_t j0, std::size_t j1) {
                QVERIFY(i < rows && j0 < j1 && j1 <= cols);
                // Counting instead of setting a flag also catches spans that overlap: a pixel
                // covered twice holds 2, which matches neither 0 nor 1 below.
                for (std::size_t j = j0; j < j1; ++j)
                    ++covered[i * cols + j];
            });
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t j = 0; j < cols; ++j) {
                    const Point centre{i + 0.5, j + 0.5};
                    const bool inside = std::holds_alternative<Polygon>(shape)
                                            ? contains(std::get<Polygon>(shape), centre)
                                            : contains(std::get<Ellipse>(shape), centre);
                    if (covered[i * cols + j] != int(inside))
                        QFAIL(qPrintable(QStringLiteral("round %1, pixel (%2, %3)").arg(round).arg(i).arg(j)));
                }
        }
    }

    void unusableShapes_coverNothing_data()
    {
        QTest::addColumn<std::vector<Shape>>("shapes");
        const double nan = std::nan(""), inf = INFINITY;
        QTest::newRow("NaN vertex") << std::vector{polygon({{0, 0}, {nan, 2}, {3, 3}})};
        QTest::newRow("infinite size") << std::vector{ellipse({1, 1}, inf, 2)};
        QTest::newRow("NaN angle") << std::vector{ellipse({1, 1}, 2, 2, nan)};
        // A negative size is not taken as a box drawn the other way round; it has no area.
        QTest::newRow("negative size") << std::vector{ellipse({4, 4}, -3, -3)};
        QTest::newRow("two vertices") << std::vector{polygon({{0, 0}, {5, 5}})};
        // Each coordinate is finite, but the difference 1e308 - (-1e308) exceeds the range of a
        // double and becomes infinite. Checking the vertices alone for finite values would not
        // catch this.
        QTest::newRow("overflowing vertices") << std::vector{polygon({{-1e308, 0}, {1e308, 1e308}, {1e308, -1e308}})};
    }
    // A shape that cannot be used does not make the call fail: a mask is still returned, with no
    // pixel masked.
    void unusableShapes_coverNothing()
    {
        QFETCH(std::vector<Shape>, shapes);
        const auto mask = makeMaskArray(image(5, 5), shapes, {});
        QVERIFY(mask);
        QCOMPARE(pictureOf(*mask), joined({".....", ".....", ".....", ".....", "....."}));
    }

    void hugeShapes_coverTheImage()
    {
        // Corner and size put the centre at (1.5, 1), the middle of the 3 x 2 image, with
        // half-axes of about 1e9. The span ends must be limited to the image without losing any
        // pixel to rounding or overflow.
        const auto mask = makeMaskArray(image(3, 2), std::vector{ellipse({-1e9, -1e9}, 2e9 + 3, 2e9 + 2)}, {});
        QVERIFY(mask);
        QCOMPARE(pictureOf(*mask), joined({"###", "###"}));
    }

    void thresholds_areInclusiveAndAddToShapes_data()
    {
        QTest::addColumn<NdArray>("values");
        QTest::addColumn<Thresholds>("thresholds");
        QTest::addColumn<QByteArray>("expected");
        // The values lie along the first axis with a second axis of length 1, so the picture is a
        // single line with one character per value.
        const auto f64 = [](std::vector<double> v) { return NdArray::fromValues<double>({v.size(), 1}, v); };
        QTest::newRow("less 0: -1 and 0 masked, 5 not") << f64({-1, 0, 5}) << Thresholds{0, {}} << QByteArray("##.");
        QTest::newRow("more 100: 100 and above") << f64({99, 100, 101}) << Thresholds{{}, 100} << QByteArray(".##");
        QTest::newRow("both") << f64({-5, 3, 9, 10}) << Thresholds{-5, 10} << QByteArray("#..#");
        QTest::newRow("none ticked") << f64({-1e9, 1e9}) << Thresholds{} << QByteArray("..");
        // Comparisons with NaN are false, so it is neither at or below 1 nor at or above 1, while
        // the 1 itself meets both bounds.
        QTest::newRow("NaN passes neither") << f64({std::nan(""), 1}) << Thresholds{1, 1} << QByteArray(".#");
        const std::vector<std::uint16_t> u16{0, 1, 65535};
        // If -1 were converted to the unsigned pixel type it would become 65535, and every pixel
        // would count as at or below it.
        QTest::newRow("unsigned image, negative bound")
            << NdArray::fromValues<std::uint16_t>({3, 1}, u16) << Thresholds{-1, 65535} << QByteArray("..#");
        // The first value is below the lower bound, the second equals the upper one, and the third
        // lies above it. The largest int64 has no exact double, so these checks ask for exact
        // comparisons.
        const std::vector<std::int64_t> i64{INT64_MIN, 2147483647, INT64_MAX};
        QTest::newRow("int64 extremes exactly") << NdArray::fromValues<std::int64_t>({3, 1}, i64)
                                                << Thresholds{-2147483648LL, 2147483647} << QByteArray("###");
        const std::vector<std::int32_t> i32{-2147483648, -2147483647, 2147483646};
        // The inner values are one step from the bounds, -2147483647 and 2147483646, and must stay
        // unmasked, so a comparison in float32 would not do.
        QTest::newRow("int32 edges of the field's range") << NdArray::fromValues<std::int32_t>({3, 1}, i32)
                                                          << Thresholds{-2147483648LL, 2147483647} << QByteArray("#..");
        const std::vector<float> f32{0.5f, 1.0f, 1.5f};
        // 0.5 lies strictly between the bounds 0 and 1; rounding it to a whole number would mask
        // it.
        QTest::newRow("float32 between whole numbers")
            << NdArray::fromValues<float>({3, 1}, f32) << Thresholds{0, 1} << QByteArray(".##");
    }
    void thresholds_areInclusiveAndAddToShapes()
    {
        QFETCH(NdArray, values);
        QFETCH(Thresholds, thresholds);
        QFETCH(QByteArray, expected);
        // The line break in front matches the one pictureOf puts before each line.
        QCOMPARE(maskPicture(values, {}, thresholds), '\n' + expected);
        // An inverted shape over the whole image unmasks everything, and the thresholds still add theirs.
        const std::vector whole{polygon({{-1, -1}, {100, -1}, {100, 100}, {-1, 100}}, true)};
        QCOMPARE(maskPicture(values, whole, thresholds), '\n' + expected);
    }

    // NaN pixels hold no data: the share counts neither their masked nor their used ones.
    void maskedShare_countsPixelsWithAValueOnly()
    {
        const double nan = std::nan("");
        const NdArray img = NdArray::fromValues<double>({2, 3}, std::vector<double>{nan, 1, 2, nan, 4, 5});
        const NdArray mask = NdArray::fromValues<std::int8_t>({2, 3}, std::vector<std::int8_t>{1, 1, 0, 0, 0, 1});
        // The values 1, 2, 4 and 5 give four pixels. The mask covers 1 and 5 among them, so two
        // are masked; the NaN at the start is masked too but does not count.
        const MaskedShare share = maskedShare(img, mask);
        QCOMPARE(share.masked, std::size_t(2));
        QCOMPARE(share.withValue, std::size_t(4));
        const MaskedShare singles = maskedShare(img.astype(DType::Float32), mask);
        QCOMPARE(singles.masked, std::size_t(2));
        QCOMPARE(singles.withValue, std::size_t(4));
        // Integers have no NaN, so all six pixels count, and with them all three masked ones.
        const MaskedShare counts = maskedShare(NdArray(DType::Int32, {2, 3}), mask);
        QCOMPARE(counts.masked, std::size_t(3));
        QCOMPARE(counts.withValue, std::size_t(6));
    }

    // Base mask, thresholds and whole-mask operations come after the shapes, the operations in order.
    void layers_followTheShapes_data()
    {
        QTest::addColumn<std::vector<Shape>>("shapes");
        QTest::addColumn<Picture>("base");
        QTest::addColumn<std::vector<MaskOperation>>("operations");
        QTest::addColumn<Picture>("expected");
        const std::vector<MaskOperation> none;
        const auto square = polygon({{3, 2}, {5, 2}, {5, 4}, {3, 4}});
        // Growing masks the eight neighbours as well, so the 2 x 2 square becomes 4 x 4. The
        // single pixel at (0, 5) sits in a corner and becomes only 2 x 2.
        QTest::newRow("grow: 8-neighbourhood, not past the edge")
            << std::vector{square, polygon({{0, 5}, {1, 5}, {1, 6}, {0, 6}})} << Picture{}
            << std::vector{MaskOperation::Grow}
            << Picture{"........", "..####..", "..####..", "..####..", "######..", "##......"};
        // A pixel stays masked only if all its neighbours inside the image are masked. What lies
        // beyond the border does not count against it, so the top line survives whole, while the
        // second keeps only x = 5, which has masked pixels on all sides.
        QTest::newRow("shrink keeps the edge masked")
            << std::vector{polygon({{0, 0}, {8, 0}, {8, 2}, {0, 2}}), polygon({{4, 2}, {7, 2}, {7, 6}, {4, 6}})}
            << Picture{} << std::vector{MaskOperation::Shrink}
            << Picture{"########", ".....#..", ".....#..", ".....#..", ".....#..", ".....#.."};
        // Inverting leaves just the 2 x 2 square unmasked, and growing by one pixel from around it
        // closes that hole completely.
        QTest::newRow("invert then grow differs from grow then invert")
            << std::vector{square} << Picture{} << std::vector{MaskOperation::Invert, MaskOperation::Grow}
            << Picture{"########", "########", "########", "########", "########", "########"};
        // In this order the square first grows to 4 x 4, and inverting then leaves that area
        // unmasked.
        QTest::newRow("grow then invert")
            << std::vector{square} << Picture{} << std::vector{MaskOperation::Grow, MaskOperation::Invert}
            << Picture{"########", "##....##", "##....##", "##....##", "##....##", "########"};
        // The ellipse is centred at (10, 10) with radius 20 and covers the whole image, so as an
        // inverted shape it unmasks every pixel. The base survives only because it is added after
        // the shapes.
        QTest::newRow("base under an inverted shape stays masked")
            << std::vector{ellipse({-10, -10}, 40, 40, 0, true)}
            << Picture{"#.......", "........", "...#....", "........", "........", ".......#"} << none
            << Picture{"#.......", "........", "...#....", "........", "........", ".......#"};
        QTest::newRow("base, then the operations")
            << std::vector<Shape>{} << Picture{"........", "........", "...#....", "........", "........", "........"}
            << std::vector{MaskOperation::Grow, MaskOperation::Invert}
            << Picture{"########", "##...###", "##...###", "##...###", "########", "########"};
        // Rectangles turn about their corner exactly as ellipses do, ending up in the same box
        // from (4, 1) to (6, 5).
        QTest::newRow("rectangle turned a quarter about its corner")
            << std::vector{Shape{Rectangle{{6, 1}, 4, 2, 90}, false}} << Picture{} << none
            << Picture{"........", "....##..", "....##..", "....##..", "....##..", "........"};
        QTest::newRow("inverted rectangle")
            << std::vector{Shape{Rectangle{{1, 1}, 3, 2, 0}, true}} << Picture{} << none
            << Picture{"########", "#...####", "#...####", "########", "########", "########"};
    }
    void layers_followTheShapes()
    {
        QFETCH(std::vector<Shape>, shapes);
        QFETCH(Picture, base);
        QFETCH(std::vector<MaskOperation>, operations);
        QFETCH(Picture, expected);
        const NdArray img = image(8, 6);
        NdArray baseMask(DType::Int8, {8, 6});
        // Masked base pixels alternate between 1 and -128, because any non-zero value has to count
        // as masked, negative ones included.
        for (std::size_t j = 0; j < base.size(); ++j)
            for (std::size_t i = 0; i < 8; ++i)
                baseMask.data<std::int8_t>()[i * 6 + j] = base[j][i] == '#' ? std::int8_t(i % 2 ? 1 : -128) : 0;
        Layers layers;
        // An empty picture means no base layer at all, not a base with nothing masked.
        layers.base = base.empty() ? nullptr : &baseMask;
        layers.operations = operations;
        const auto mask = makeMaskArray(img, shapes, {}, layers);
        QVERIFY(mask);
        QCOMPARE(pictureOf(*mask), joined(expected));
    }

    // Rings test each pixel's scattering coordinates, both ends included; the azimuth follows the arc rule.
    void rings_coverTheirRangeOfTheMaps_data()
    {
        QTest::addColumn<Ring>("ring");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<Picture>("expected");
        // Maps of a beam at (4, 3): radial = the distance of the pixel centre in 2theta, half of it in q;
        // azimuth from the second axis towards the first, in degrees.
        QTest::newRow("ring, ends included")
            << Ring{Axis::TwoThetaDeg, Range{1.5, std::sqrt(2.5 * 2.5 + 0.25)}, {}} << false
            << Picture{"...##...", "..####..", ".##..##.", ".##..##.", "..####..", "...##..."};
        // q is half the distance here, so 0.75 means a distance of 1.5. The four pixels around the
        // beam are 0.71 away and are in; the next ones, at 1.58, are out.
        QTest::newRow("ring in q") << Ring{Axis::QnmInv, Range{0, 0.75}, {}} << false
                                   << Picture{"........", "........", "...##...", "...##...", "........", "........"};
        QTest::newRow("inverted ring") << Ring{Axis::QnmInv, Range{0, 0.75}, {}} << true
                                       << Picture{"########", "########", "###..###",
                                                  "###..###", "########", "########"};
        // A start above the end means the arc runs through 180 degrees: azimuths from 100 up and
        // from -100 down are covered. Azimuth 180 points towards smaller y, the top of the
        // picture.
        QTest::newRow("arc across +-180 degrees")
            << Ring{Axis::TwoThetaDeg, Range{0, 3}, Range{100, -100}} << false
            << Picture{"..####..", ".######.", ".######.", "........", "........", "........"};
        // Without a radial range any distance counts. Offsets of (0.5, 2.5) give 11.3 degrees and
        // are in; (0.5, 1.5) gives 18.4 and is out.
        QTest::newRow("sector alone") << Ring{Axis::TwoThetaDeg, {}, Range{-12, 12}} << false
                                      << Picture{"........", "........", "........",
                                                 "........", "........", "...##..."};
        QTest::newRow("no range covers nothing")
            << Ring{Axis::TwoThetaDeg, {}, {}} << false
            << Picture{"........", "........", "........", "........", "........", "........"};
    }
    void rings_coverTheirRangeOfTheMaps()
    {
        QFETCH(Ring, ring);
        QFETCH(bool, inverted);
        QFETCH(Picture, expected);
        const std::size_t rows = 8, cols = 6;
        // The callback supplies one value per pixel for the axis asked for, in the same order as
        // the image. Returning nullopt for QAInv plays an axis that cannot be computed.
        ScatteringMaps maps(rows, cols, [&](Axis axis) -> std::optional<std::vector<double>> {
            if (axis == Axis::QAInv)
                return std::nullopt;
            std::vector<double> v(rows * cols);
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t j = 0; j < cols; ++j) {
                    // Offsets of the pixel centre from the beam. Passing dx first to atan2
                    // measures the azimuth from the second axis.
                    const double dx = double(i) + 0.5 - 4, dy = double(j) + 0.5 - 3;
                    v[i * cols + j] = axis == Axis::ChiDeg   ? std::atan2(dx, dy) * 180 / M_PI
                                      : axis == Axis::QnmInv ? std::hypot(dx, dy) / 2
                                                             : std::hypot(dx, dy);
                }
            return v;
        });
        Layers layers;
        layers.maps = &maps;
        const std::vector shapes{Shape{ring, inverted}};
        QCOMPARE(pictureOf(*makeMaskArray(image(rows, cols), shapes, {}, layers)), joined(expected));
        // Without maps, or without the axis, a ring covers nothing.
        QVERIFY(!pictureOf(*makeMaskArray(image(rows, cols), shapes, {})).contains(inverted ? '.' : '#'));
        ring.unit = Axis::QAInv;
        // The unit matters only for the radial range. A sector alone reads the azimuth map, which
        // is still there, so it would go on covering pixels.
        if (ring.radial)
            QVERIFY(!pictureOf(*makeMaskArray(image(rows, cols), std::vector{Shape{ring, inverted}}, {}, layers))
                         .contains(inverted ? '.' : '#'));
    }

    // Only two-dimensional arrays get a mask. An image with an empty axis is still an image, so it
    // gives an empty mask of the same shape rather than none.
    void notAnImage_givesNoMask()
    {
        QVERIFY(!makeMaskArray(NdArray(), {}, {}));
        QVERIFY(!makeMaskArray(NdArray(DType::Int32, {4}), {}, {}));
        QVERIFY(!makeMaskArray(NdArray(DType::Int32, {2, 2, 2}), {}, {}));
        const auto empty = makeMaskArray(NdArray(DType::Int32, {0, 3}), std::vector{ellipse({0, 0}, 5, 5)}, {0, 0});
        QVERIFY(empty);
        QCOMPARE(empty->shape(), (NdArray::Shape{0, 3}));
    }
};

// The tests work on plain arrays without events or widgets, so no application object is created.
QTEST_APPLESS_MAIN(TestMaskArray)
#include "tst_maskarray.moc"
