// Mapping image values to 8-bit display indices, and the value range behind the image tests.
#include "levelmap.h"

#include <cmath>
#include <limits>
#include <vector>

#include <QTest>

using namespace ombrix;
using namespace ombrix::kit;

namespace {

// The array has a single row, so dim(1) equals the number of values. They start as doubles and are
// then cast, so pass only values that the target type can hold.
NdArray column(const std::vector<double> &values, DType type = DType::Float64)
{
    return NdArray::fromValues<double>({1, values.size()}, values).astype(type);
}

// Uses the column count as the stride, so rows are packed and `out` needs exactly image.size()
// bytes. The bytes are widened to int to compare directly with the expected tables.
std::vector<int> indices(const NdArray &image, Levels levels)
{
    std::vector<std::uint8_t> out(image.size());
    mapToIndices(image, levels, out.data(), image.dim(1));
    return {out.begin(), out.end()};
}

} // namespace

class TestLevelMap : public QObject
{
    Q_OBJECT
private slots:
    void bins_data()
    {
        QTest::addColumn<double>("black");
        QTest::addColumn<double>("white");
        QTest::addColumn<std::vector<double>>("values");
        QTest::addColumn<std::vector<int>>("expected");
        // Each bin is 1 wide here, so 255 gets index 255; 256 would get index 256 and is held at
        // 255.
        QTest::newRow("256 equal bins, saturating")
            << 0.0 << 256.0 << std::vector<double>{-5, 0, 1, 255, 256, 1e9} << std::vector<int>{0, 0, 1, 255, 255, 255};
        // The span is 20: 0 lies at 10 / 20 * 256 = 128, and 9.99 at 255.87, which is cut to 255.
        QTest::newRow("white level lands in the last bin")
            << -10.0 << 10.0 << std::vector<double>{-10, 0, 9.99, 10} << std::vector<int>{0, 128, 255, 255};
        // With black above white the same formula runs backwards: 50 gives (50 - 100) / (0 - 100)
        // * 256 = 128.
        QTest::newRow("inverted levels") << 100.0 << 0.0 << std::vector<double>{0, 50, 100}
                                         << std::vector<int>{255, 128, 0};
        // A span of zero leaves nothing to divide by; the level itself counts as black and only
        // values above it are white.
        QTest::newRow("equal levels split at the level")
            << 5.0 << 5.0 << std::vector<double>{4, 5, 6} << std::vector<int>{0, 0, 255};
        QTest::newRow("NaN is black") << 0.0 << 1.0
                                      << std::vector<double>{std::numeric_limits<double>::quiet_NaN(), 0.5}
                                      << std::vector<int>{0, 128};
    }
    void bins()
    {
        QFETCH(double, black);
        QFETCH(double, white);
        QFETCH(std::vector<double>, values);
        QFETCH(std::vector<int>, expected);
        QCOMPARE(indices(column(values), {black, white}), expected);
    }

    void everyElementTypeMapsAlike_data()
    {
        QTest::addColumn<int>("type");
        // Walks the enumerators by number, so any type placed between Bool and Float64 is tested
        // too.
        for (int t = int(DType::Bool); t <= int(DType::Float64); ++t)
            QTest::newRow(dtypeName(DType(t))) << t;
    }
    void everyElementTypeMapsAlike()
    {
        QFETCH(int, type);
        const DType dtype = DType(type);
        // Bool can hold only 0 and 1; 127 still fits a signed 8-bit integer.
        const std::vector<double> values =
            dtype == DType::Bool ? std::vector<double>{0, 1} : std::vector<double>{0, 1, 64, 127};
        // The Float64 result serves as the reference: 0, 2, 128 and 254 for the four values.
        const std::vector<int> expected = indices(column(values), {0, 128});
        QCOMPARE(indices(column(values, dtype), {0, 128}), expected);
    }

    void writesRowsAtTheStrideAndLeavesPaddingAlone()
    {
        // Shape (2, 3): element (i, j) goes to dst[i * stride + j].
        const NdArray image = NdArray::fromValues<double>({2, 3}, std::vector<double>{0, 1, 2, 3, 4, 5});
        // A stride of 4 for 3 columns leaves one spare byte per row. The fill of 77 matches no
        // expected index, so a write into the padding would show.
        std::vector<std::uint8_t> out(2 * 4, 77);
        mapToIndices(image, {0, 256}, out.data(), 4);
        QCOMPARE(std::vector<int>(out.begin(), out.end()), (std::vector<int>{0, 1, 2, 77, 3, 4, 5, 77}));
    }

    void valueRange_givesTheFiniteMinMax()
    {
        const auto ints = valueRange(column({3, -2, 7}, DType::Int32));
        QVERIFY(ints);
        QCOMPARE(ints->min, -2.0);
        QCOMPARE(ints->max, 7.0);
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        constexpr double inf = std::numeric_limits<double>::infinity();
        // Infinities are skipped like NaN; otherwise they would become the minimum and maximum.
        const auto withGaps = valueRange(column({nan, 1, -inf, 5, inf, nan}, DType::Float32));
        QVERIFY(withGaps);
        QCOMPARE(withGaps->min, 1.0);
        QCOMPARE(withGaps->max, 5.0);
        // Without a single finite value there is no range, just as for an array with no elements.
        QVERIFY(!valueRange(column({nan, inf}, DType::Float64)));
        QVERIFY(!valueRange(NdArray(DType::Int32, {0, 4})));
    }

    // The view draws NaN pixels in the no-value colour: the mapping tells whether there are any, and
    // where.
    void noValuePixels_areFoundAndMarked()
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const NdArray image = NdArray::fromValues<double>({2, 3}, std::vector<double>{1, nan, 2, nan, 3, 4});
        std::vector<std::uint8_t> out(2 * 3);
        QVERIFY(mapToIndices(image, {0, 4}, out.data(), 3));
        QVERIFY(mapToIndices(image.astype(DType::Float32), {0, 4}, out.data(), 3));
        QVERIFY(!mapToIndices(column({1, 2}), {0, 4}, out.data(), 2));
        QVERIFY(!mapToIndices(column({1, 2}, DType::Int32), {0, 4}, out.data(), 2));
        std::vector<std::uint8_t> marks(2 * 4, 77);
        // Marks are 1 for NaN and 0 elsewhere: (0, 1) lands in byte 1 and (1, 0) in byte 4, while
        // padding bytes 3 and 7 keep their 77.
        markNoValue(image, marks.data(), 4);
        QCOMPARE(std::vector<int>(marks.begin(), marks.end()), (std::vector<int>{0, 1, 0, 77, 1, 0, 0, 77}));
    }
};

// No application object is created, which suffices while the tests need no event loop or widgets.
QTEST_APPLESS_MAIN(TestLevelMap)
#include "tst_levelmap.moc"
