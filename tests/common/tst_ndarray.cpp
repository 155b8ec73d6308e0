// Arrays and the NPY format, checked against files that numpy wrote.
#include "ndarray.h"
#include "npy.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include <QFile>
#include <QTest>

using namespace ombrix;

// Test tables pass their values through QVariant, so the column types that Qt does not know are
// declared here, at global scope and ahead of the first addColumn that uses them.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(ombrix::NdArray)
Q_DECLARE_METATYPE(ombrix::NdArray::Shape)

namespace {

// Returns the raw bytes of a fixture below the npy folder; a name may leave that folder with
// "../". A file that cannot be opened gives an empty string, so a test that expects an array fails
// at its has_value() check.
std::string readFixture(const char *name)
{
    QFile file(QStringLiteral(OMBRIX_TEST_DATA "/npy/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The size is passed along because array data holds zero bytes, where a plain C string would
    // end.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Numbers the elements from 0 in row-major order: with 2 rows and 3 columns the second row is 3,
// 4, 5. The numbers are written as doubles and converted last, because data<double>() gives a null
// pointer for an array of another element type.
NdArray iota2d(DType type, std::size_t rows, std::size_t cols)
{
    NdArray a(DType::Float64, {rows, cols});
    std::iota(a.data<double>(), a.data<double>() + a.size(), 0.0);
    return a.astype(type);
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name without the suffix then runs once per row, reading its columns
// with QFETCH by name and exact type.
class TestNdArray : public QObject
{
    Q_OBJECT
private slots:
    void npyRoundTrip_keepsTypeShapeAndValues_data()
    {
        QTest::addColumn<int>("type");
        // Walks the integer values of the enum, so it relies on DType having no gaps between Bool
        // and Float64.
        for (int t = int(DType::Bool); t <= int(DType::Float64); ++t)
            QTest::newRow(dtypeName(DType(t))) << t;
    }
    void npyRoundTrip_keepsTypeShapeAndValues()
    {
        QFETCH(int, type);
        const NdArray a = iota2d(DType(type), 3, 5);
        const std::string bytes = toNpy(a);
        // The header ends with a line feed and the data follows directly. An index of 127, for
        // example, gives 127 % 64 = 63 and puts the first data byte at 128, a multiple of 64.
        QCOMPARE(bytes.find('\n') % 64, std::size_t(63)); // header padded as numpy pads it
        const auto back = fromNpy(bytes);
        QVERIFY(back.has_value());
        QVERIFY(*back == a);
    }

    void npyReadsNumpyFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("type");
        QTest::newRow("C order") << "c_int32.npy" << int(DType::Int32);
        QTest::newRow("Fortran order") << "f_int32.npy" << int(DType::Int32);
        QTest::newRow("version 2.0") << "v2_uint16.npy" << int(DType::UInt16);
    }
    void npyReadsNumpyFiles()
    {
        QFETCH(QString, file);
        QFETCH(int, type);
        const auto a = fromNpy(readFixture(file.toLatin1().constData()));
        QVERIFY(a.has_value());
        QCOMPARE(int(a->dtype()), type);
        QCOMPARE(a->shape(), (NdArray::Shape{3, 4}));
        // valueAt counts in row-major order whatever the order in the file. In the 3x4 Fortran
        // file the value 1, at row 0 and column 1, is stored 3 elements in and must still come
        // back at index 1.
        for (std::size_t i = 0; i < 12; ++i)
            QCOMPARE(a->valueAt(i), double(i));
        // What we write is what numpy writes for the same array.
        if (file == QStringLiteral("c_int32.npy"))
            QCOMPARE(toNpy(*a), readFixture("c_int32.npy"));
    }

    void npyReadsBigEndianAndThreeDimensionalFortran()
    {
        const auto be = fromNpy(readFixture("be_float64.npy"));
        QVERIFY(be.has_value());
        // 1.25 has an exact binary form, so only a correct byte swap gives this value.
        QCOMPARE(be->valueAt(5), 1.25);
        const auto f3 = fromNpy(readFixture("f3_int16.npy"));
        QVERIFY(f3.has_value());
        QCOMPARE(f3->shape(), (NdArray::Shape{2, 3, 4}));
        // Three axes tell a full reversal from a swap of two. The value 1 belongs at (0, 0, 1),
        // which Fortran order stores 2 * 3 = 6 elements into the file.
        for (std::size_t i = 0; i < 24; ++i)
            QCOMPARE(f3->valueAt(i), double(i));
        const auto b = fromNpy(readFixture("bool.npy"));
        QVERIFY(b.has_value());
        QCOMPARE(int(b->dtype()), int(DType::Bool));
        QCOMPARE(b->valueAt(3), 1.0);
    }

    void npyRejectsDamagedInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The valid file that the rows below damage: four Int32 values, so 16 bytes of data after
        // the header.
        const std::string good = toNpy(iota2d(DType::Int32, 2, 2));
        const QByteArray g(good.data(), qsizetype(good.size()));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("wrong magic") << QByteArray(g).replace(1, 1, "X");
        QTest::newRow("truncated data") << g.left(g.size() - 1);
        // The replacement is as long as the original, so the header length still fits and only the
        // type is at fault.
        QTest::newRow("object type") << QByteArray(g).replace("<i4", "|O8");
        // Either extent fits in 64 bits, but their product of about 1e20 does not.
        QTest::newRow("huge shape") << QByteArray(g).replace("(2, 2)", "(9999999999, 9999999999)");
        // Here the number itself is beyond 64 bits. The cut back to the old size keeps the total
        // length equal to that of the valid file.
        QTest::newRow("overflowing extent")
            << QByteArray(g).replace("(2, 2)", "(99999999999999999999999)").left(g.size());
        QTest::newRow("header past end") << g.left(20);
        // Fortran order, a 0 first and extents whose product overflows: the file of a crash.
        QTest::newRow("zero extent among overflowing ones")
            << QByteArray::fromStdString(readFixture("../frames/hostile/zero_extent_overflow.npy"));
    }
    void npyRejectsDamagedInput()
    {
        QFETCH(QByteArray, bytes);
        std::string error;
        QVERIFY(!fromNpy(std::string_view(bytes.constData(), std::size_t(bytes.size())), &error).has_value());
        QVERIFY(!error.empty());
    }

    // numpy reads the data the shape asks for and ignores what follows (np.save twice into one file).
    void npyIgnoresBytesAfterTheData_data()
    {
        QTest::addColumn<std::string>("trailer");
        QTest::newRow("one byte") << std::string("x");
        QTest::newRow("a second array") << toNpy(iota2d(DType::Float64, 3, 1));
    }
    void npyIgnoresBytesAfterTheData()
    {
        QFETCH(std::string, trailer);
        const NdArray array = iota2d(DType::Int16, 2, 3);
        const std::string bytes = toNpy(array) + trailer;
        QCOMPARE(fromNpy(bytes), std::optional<NdArray>(array));
        // The same bytes go through the shared-buffer entry point, with the trailer counted in the
        // size, so both ways of reading must stop at the end of the data.
        std::shared_ptr<std::byte[]> buffer(new std::byte[bytes.size()]);
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        QCOMPARE(adoptNpy(buffer, bytes.size()), std::optional<NdArray>(array));
    }

    // One rule for every shape, in any order: numpy's, the product of the nonzero extents in bytes
    // within std::ptrdiff_t. Array constructors refuse exactly what it refuses.
    void shapeElementCount_isTheSameInAnyOrder_data()
    {
        QTest::addColumn<NdArray::Shape>("shape");
        QTest::addColumn<int>("dtype");
        QTest::addColumn<qint64>("count"); // -1: refused
        constexpr std::size_t big = std::size_t(1) << 31;
        QTest::newRow("scalar") << NdArray::Shape{} << int(DType::Float64) << qint64(1);
        QTest::newRow("frame") << NdArray::Shape{2, 3} << int(DType::Int32) << qint64(6);
        QTest::newRow("empty") << NdArray::Shape{0, 7} << int(DType::Int32) << qint64(0);
        // The nonzero extents give about 5.6e18 elements, or 2.2e19 bytes at 4 bytes each. That is
        // above the limit of 2^63 - 1, about 9.2e18, so the leading 0 does not save the shape.
        QTest::newRow("empty, others overflow")
            << NdArray::Shape{0, 641, 3, 4003, 400231510, 6, 1, 301, 1} << int(DType::Int32) << qint64(-1);
        // 2^31 * 2^30 = 2^61 bytes stays below 2^63. The next row has the same extents with 8-byte
        // elements, which makes 2^64 bytes.
        QTest::newRow("2^61 bytes") << NdArray::Shape{big, big / 2} << int(DType::UInt8) << qint64(big * (big / 2));
        QTest::newRow("the same in 8-byte elements")
            << NdArray::Shape{big, big / 2} << int(DType::Float64) << qint64(-1);
        QTest::newRow("elements overflow") << NdArray::Shape{big, big, big} << int(DType::UInt8) << qint64(-1);
    }
    void shapeElementCount_isTheSameInAnyOrder()
    {
        QFETCH(NdArray::Shape, shape);
        QFETCH(int, dtype);
        QFETCH(qint64, count);
        const DType type = DType(dtype);
        const std::optional<std::size_t> expected =
            count < 0 ? std::nullopt : std::optional<std::size_t>(std::size_t(count));
        const NdArray::Shape reversed(shape.rbegin(), shape.rend());
        // A refused shape must also make the constructor throw. An accepted one is built only up
        // to 64 elements, since the 2^61 row would ask for real memory.
        for (const NdArray::Shape &order : {shape, reversed}) {
            QCOMPARE(shapeElementCount(dtypeSize(type), order), expected);
            if (!expected) {
                bool refused = false;
                try {
                    NdArray(type, order);
                } catch (const std::length_error &) {
                    refused = true;
                }
                QVERIFY(refused);
            } else if (*expected <= 64)
                QCOMPARE(NdArray(type, order).size(), *expected);
        }
    }

    // An empty array may have a huge extent: reading it (Fortran order transposes) never walks that extent.
    void npyReadsAnEmptyArrayWithAHugeExtentAtOnce()
    {
        // No time is measured: a loop over 5.5e13 steps would simply keep the test from finishing.
        const std::optional<NdArray> a = fromNpy(readFixture("../frames/hostile/empty_huge_extent.npy"));
        QVERIFY(a.has_value());
        QCOMPARE(a->shape(), (NdArray::Shape{0, 55555555555555}));
        QCOMPARE(a->transposed().shape(), (NdArray::Shape{55555555555555, 0}));
    }

    void copiesDetachOnWrite()
    {
        NdArray a = iota2d(DType::Int32, 2, 2);
        const NdArray b = a;
        // Asking a non-const array for its data is what separates it from b, which shared its
        // elements until then.
        a.data<std::int32_t>()[0] = 42;
        QCOMPARE(b.valueAt(0), 0.0);
        QCOMPARE(a.valueAt(0), 42.0);
        QVERIFY(a.data<float>() == nullptr); // typed access checks the element type
    }

    void statsArePopulationStatistics()
    {
        // The squared deviations add up to 5. Dividing by the count of 4 gives 1.25, where a
        // sample statistic would divide by 3.
        const double values[] = {1, 2, 3, 4};
        const ArrayStats s = arrayStats(NdArray::fromValues<double>({4}, values));
        QCOMPARE(s.min, 1.0);
        QCOMPARE(s.max, 4.0);
        QCOMPARE(s.mean, 2.5);
        QCOMPARE(s.stddev, std::sqrt(1.25));

        // A small spread on a large offset keeps its precision.
        const std::int32_t counts[] = {1000000001, 1000000002, 1000000003, 1000000004, 1000000005};
        // The squares are near 1e18, beyond the 2^53 up to which doubles hold every integer, so a
        // difference of large sums would lose the spread. The deviations -2 to 2 give 10 / 5 = 2.
        const ArrayStats big = arrayStats(NdArray::fromValues<std::int32_t>({5}, counts));
        QCOMPARE(big.mean, 1000000003.0);
        QCOMPARE(big.stddev, std::sqrt(2.0));
        QCOMPARE(big.min, 1000000001.0);
        QCOMPARE(big.max, 1000000005.0);
    }

    void statsSkipValuesThatAreNoNumbers_data()
    {
        QTest::addColumn<NdArray>("array");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("mean");
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        constexpr double inf = std::numeric_limits<double>::infinity();
        // Infinities are left out as NaN is. What remains is 1, 3, 1, 3, with mean 2 and standard
        // deviation 1. The leading NaN matters because comparisons with NaN are false, so a
        // minimum that started from it would never change.
        const std::vector<double> gaps{nan, 1, 3, inf, 1, -inf, 3, nan};
        QTest::newRow("float64, first value NaN") << NdArray::fromValues<double>({8}, gaps) << 1.0 << 3.0 << 2.0;
        QTest::newRow("float32") << NdArray::fromValues<double>({8}, gaps).astype(DType::Float32) << 1.0 << 3.0 << 2.0;
        // With no finite value left, every statistic is 0 and not NaN.
        QTest::newRow("only NaN") << NdArray::fromValues<double>({3}, std::vector<double>(3, nan)) << 0.0 << 0.0 << 0.0;
    }
    void statsSkipValuesThatAreNoNumbers()
    {
        QFETCH(NdArray, array);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, mean);
        const ArrayStats s = arrayStats(array);
        QCOMPARE(s.min, min);
        QCOMPARE(s.max, max);
        QCOMPARE(s.mean, mean);
        // Minimum and maximum agree only in the row without finite values, so this one expression
        // covers the whole table.
        QCOMPARE(s.stddev, min == max ? 0.0 : 1.0);
    }
};

// Runs the tests without a GUI application. The moc output is included below because a class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestNdArray)
#include "tst_ndarray.moc"
