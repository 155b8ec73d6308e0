// Detector orientation per beamline and job kind, and the bitwise form of masks.
#include "beamfix.h"

#include <cmath>
#include <limits>

#include <QTest>

using namespace ombrix;

namespace {

// 2 x 3: [[0, 1, 2], [3, 4, 5]]
NdArray sample()
{
    const std::int32_t values[] = {0, 1, 2, 3, 4, 5};
    return NdArray::fromValues<std::int32_t>({2, 3}, values);
}

// Flattens the elements in storage order, so that a test can compare them with a plain list. The
// array must hold Int32, as sample() does.
std::vector<std::int32_t> valuesOf(const NdArray &a)
{
    return std::vector<std::int32_t>(a.data<std::int32_t>(), a.data<std::int32_t>() + a.size());
}

} // namespace

class TestBeamfix : public QObject
{
    Q_OBJECT
private slots:
    // Crosses four beamline names with two job kinds, giving eight rows. The empty and the unknown
    // name are there because a beamline without an entry of its own must also leave images as they
    // are.
    void everyBeamlineIsIdentityForNow_data()
    {
        QTest::addColumn<QString>("beamline");
        QTest::addColumn<QString>("jobKind");
        for (const char *beamline : {"TARQ", "Marvek", "", "unknown"})
            for (const char *kind : {"saxs", "waxs"})
                QTest::addRow("%s %s", beamline, kind) << QString::fromLatin1(beamline) << QString::fromLatin1(kind);
    }
    void everyBeamlineIsIdentityForNow()
    {
        QFETCH(QString, beamline);
        QFETCH(QString, jobKind);
        const std::string b = beamline.toStdString(), k = jobKind.toStdString();
        QVERIFY(beamfix::orientation(b, k).isIdentity());
        const NdArray frame = sample();
        // Equal values alone would also hold for a copy, so the data pointers are compared as
        // well: an identity orientation must hand back the same storage.
        const NdArray corrected = beamfix::correctImage(b, k, frame);
        QVERIFY(corrected == frame);
        QCOMPARE(corrected.rawData(), frame.rawData()); // no copy of a detector-sized frame for nothing
        QVERIFY(beamfix::correctMask(b, k, frame) == frame);
    }

    // The values are listed row by row in the turned shape, and flips act after the transposition.
    // For the quarter turn, sample() transposes to [[0, 3], [1, 4], [2, 5]], and reversing its
    // columns gives 3, 0, 4, 1, 5, 2. Flipping before transposing would give 2, 5, 1, 4, 0, 3
    // instead, which is the other quarter turn.
    void orient_givesEachOrientation_data()
    {
        QTest::addColumn<bool>("transpose");
        QTest::addColumn<bool>("flipRows");
        QTest::addColumn<bool>("flipColumns");
        QTest::addColumn<QList<int>>("shape");
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("identity") << false << false << false << QList<int>{2, 3} << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("upside down") << false << true << false << QList<int>{2, 3} << QList<int>{3, 4, 5, 0, 1, 2};
        QTest::newRow("mirrored") << false << false << true << QList<int>{2, 3} << QList<int>{2, 1, 0, 5, 4, 3};
        QTest::newRow("half turn") << false << true << true << QList<int>{2, 3} << QList<int>{5, 4, 3, 2, 1, 0};
        QTest::newRow("transposed") << true << false << false << QList<int>{3, 2} << QList<int>{0, 3, 1, 4, 2, 5};
        QTest::newRow("quarter turn") << true << false << true << QList<int>{3, 2} << QList<int>{3, 0, 4, 1, 5, 2};
        QTest::newRow("other quarter turn")
            << true << true << false << QList<int>{3, 2} << QList<int>{2, 5, 1, 4, 0, 3};
    }
    void orient_givesEachOrientation()
    {
        QFETCH(bool, transpose);
        QFETCH(bool, flipRows);
        QFETCH(bool, flipColumns);
        QFETCH(QList<int>, shape);
        QFETCH(QList<int>, values);
        const NdArray turned = beamfix::orient(sample(), {transpose, flipRows, flipColumns});
        // The shape needs its own check, because the flat list of values cannot tell 2 x 3 from 3
        // x 2.
        QCOMPARE(turned.shape(), (NdArray::Shape{std::size_t(shape[0]), std::size_t(shape[1])}));
        QCOMPARE(valuesOf(turned), std::vector<std::int32_t>(values.begin(), values.end()));
    }

    // An empty frame may have a huge extent; turning it never walks that extent.
    void orient_emptyArrayWithAHugeExtent()
    {
        // With a second extent of 0 the array has no elements, yet a loop over its rows would run
        // 55555555555555 times. The double flip keeps the shape {huge, 0}; the transposing case
        // swaps it to {0, huge}.
        constexpr std::size_t huge = 55555555555555;
        for (const beamfix::Orientation o :
             {beamfix::Orientation{false, true, true}, beamfix::Orientation{true, false, true}})
            QCOMPARE(beamfix::orient(NdArray(DType::Int32, {huge, 0}), o).shape(),
                     (NdArray::Shape{o.transpose ? 0 : huge, o.transpose ? huge : 0}));
    }

    // The overload for a whole image must carry the format and header along with the array. The
    // pixels equal sample() because this beamline's orientation is the identity.
    void correctMask_keepsTheKindItIsGiven()
    {
        framekit::Image image{"Fit2D mask", sample(), {{"Dim_1", "3"}}};
        const framekit::Image corrected = beamfix::correctMask("Marvek", "saxs", image);
        QCOMPARE(corrected.format, std::string("Fit2D mask"));
        QCOMPARE(corrected.header, image.header);
        QVERIFY(corrected.array.has_value());
        QVERIFY(*corrected.array == sample());
    }

    void np2bitwiseMask_isZeroOrOneOfTheSameShape()
    {
        // Any nonzero integer becomes 1, whatever its sign or size: -1, 5 and 127 all give 1.
        const std::int8_t ints[] = {0, 1, -1, 5, 0, 127};
        const NdArray fromInts = beamfix::np2bitwise_mask(NdArray::fromValues<std::int8_t>({2, 3}, ints));
        QCOMPARE(fromInts.dtype(), DType::UInt8);
        QCOMPARE(fromInts.shape(), (NdArray::Shape{2, 3}));
        QCOMPARE(std::vector<std::uint8_t>(fromInts.data<std::uint8_t>(), fromInts.data<std::uint8_t>() + 6),
                 (std::vector<std::uint8_t>{0, 1, 1, 1, 0, 1}));

        // Floats are tested against zero, not converted to integers first, which would turn 0.5
        // into 0. Negative zero equals zero and gives 0; NaN differs from zero and gives 1.
        const float floats[] = {0.0f, -0.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
        const NdArray fromFloats = beamfix::np2bitwise_mask(NdArray::fromValues<float>({4, 1}, floats));
        QCOMPARE(fromFloats.shape(), (NdArray::Shape{4, 1}));
        QCOMPARE(std::vector<std::uint8_t>(fromFloats.data<std::uint8_t>(), fromFloats.data<std::uint8_t>() + 4),
                 (std::vector<std::uint8_t>{0, 0, 1, 1}));
    }
};

// Runs the slots under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestBeamfix)
#include "tst_beamfix.moc"
