// Region extraction of shapes: the samples, their inside test and their positions.
#include "region.h"

#include <cmath>

#include <QTest>

using namespace ombrix;
using namespace ombrix::raster;

namespace {

// An image whose value at (i, j) is 100 * i + j + 1, so that every value names its pixel.
NdArray numbered(std::size_t rows, std::size_t cols)
{
    NdArray a(DType::Int32, {rows, cols});
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            a.data<std::int32_t>()[i * cols + j] = static_cast<std::int32_t>(100 * i + j + 1);
    return a;
}

int nonzero(const NdArray &a)
{
    int n = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        n += a.valueAt(k) != 0;
    return n;
}

} // namespace

class TestRegion : public QObject
{
    Q_OBJECT
private slots:
    void ellipse4x4_keepsTwelveSamples()
    {
        const auto region = ellipseRegion(numbered(10, 10), Ellipse{{2, 3}, 4, 4, 0});
        QVERIFY(region);
        QCOMPARE(region->values.shape(), (NdArray::Shape{4, 4}));
        QCOMPARE(nonzero(region->values), 12);
        for (std::size_t corner : {0, 3, 12, 15})
            QCOMPARE(region->values.valueAt(corner), 0.0);
        QCOMPARE(region->values.valueAt(1), 100.0 * 2 + 4 + 1); // cell (0, 1) lies over pixel (2, 4)
    }

    // Rounding a sample's position names the pixel whose value it holds, also for a turned shape.
    void positionsNameTheSampledPixel()
    {
        const NdArray image = numbered(20, 20);
        for (double angle : {0.0, 30.0, 90.0, 200.0}) {
            const auto region = ellipseRegion(image, Ellipse{{9.3, 8.8}, 6, 5, angle});
            QVERIFY(region);
            for (std::size_t k = 0; k < region->values.size(); ++k) {
                const double value = region->values.valueAt(k);
                if (value == 0)
                    continue;
                const double i = std::rint(region->first.valueAt(k)), j = std::rint(region->second.valueAt(k));
                QCOMPARE(value, 100 * i + j + 1);
            }
        }
    }

    void polygonRegion_isZeroOutsideThePolygon()
    {
        // Right triangle over its 4 x 4 bounding box: the cells strictly below the diagonal are outside.
        const auto region = polygonRegion(numbered(10, 10), Polygon{{{1, 1}, {5, 1}, {1, 5}}});
        QVERIFY(region);
        QCOMPARE(region->values.shape(), (NdArray::Shape{4, 4}));
        QCOMPARE(nonzero(region->values), 6);
        QCOMPARE(region->first.valueAt(0), 1.0);
        QCOMPARE(region->second.valueAt(0), 1.0);
    }

    void samplesOutsideTheImage_areZero()
    {
        const auto region = ellipseRegion(numbered(3, 3), Ellipse{{-2, -2}, 4, 4, 0});
        QVERIFY(region);
        QCOMPARE(nonzero(region->values), 3); // only the quarter over pixels (0, 0), (0, 1), (1, 0)
    }

    void noCells_givesNoRegion_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("no width") << 0.0 << 4.0;
        QTest::newRow("under half a cell") << 4.0 << 0.4;
        QTest::newRow("negative") << -4.0 << 4.0;
        QTest::newRow("NaN") << std::nan("") << 4.0;
    }
    void noCells_givesNoRegion()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QVERIFY(!ellipseRegion(numbered(5, 5), Ellipse{{1, 1}, width, height, 0}));
    }

    void flatPolygon_givesNoRegion()
    {
        QVERIFY(!polygonRegion(numbered(5, 5), Polygon{{{1, 1}, {5, 1}, {3, 1}}}));
        QVERIFY(!polygonRegion(numbered(5, 5), Polygon{}));
        QVERIFY(!polygonRegion(NdArray(DType::Int32, {5}), Polygon{{{1, 1}, {5, 1}, {3, 4}}}));
    }
};

QTEST_APPLESS_MAIN(TestRegion)
#include "tst_region.moc"
