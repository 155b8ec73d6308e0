// The EDF writer: what it writes reads back through the image library, whatever the element type and
// whatever text a caller puts into the extra header entries.
#include "edfwriter.h"

#include <vector>

#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;

namespace {

// A 3 x 4 array of `type` with values that need every byte of the type, negatives where it has them.
NdArray sample(DType type)
{
    NdArray a(type, {3, 4});
    // The lambda is instantiated for the element types and called with a value of the one that
    // `type` names, so `tag` serves only to carry T.
    dispatchDType(type, [&](auto tag) {
        using T = decltype(tag);
        T *p = a.data<T>();
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The order of the branches matters. Floating types also count as signed, so they must
            // be caught before the signed branch, and bool would otherwise fall through to the
            // unsigned one, where every value becomes true. Signed values start at -100 and may
            // wrap in narrow types.
            if constexpr (std::is_same_v<T, bool>)
                p[i] = i % 3 == 0;
            else if constexpr (std::is_floating_point_v<T>)
                p[i] = T(-1.5) + T(i) * T(1000.25);
            else if constexpr (std::is_signed_v<T>)
                p[i] = T(T(i * 37) - T(100));
            else
                p[i] = T(i * 0x0101 + 250);
        }
    });
    return a;
}

} // namespace

// Lets a DType travel through the QVariant-based test columns. It has to stand at global scope,
// ahead of the first use of the type in a column.
Q_DECLARE_METATYPE(ombrix::DType)

class TestEdfWriter : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_keepsTypeShapeValuesAndHeader_data()
    {
        QTest::addColumn<DType>("type");
        QTest::addColumn<DType>("readAs");
        QTest::newRow("int32") << DType::Int32 << DType::Int32;
        QTest::newRow("uint16") << DType::UInt16 << DType::UInt16;
        QTest::newRow("int8") << DType::Int8 << DType::Int8;
        QTest::newRow("uint64") << DType::UInt64 << DType::UInt64;
        QTest::newRow("float32") << DType::Float32 << DType::Float32;
        QTest::newRow("float64") << DType::Float64 << DType::Float64;
        // A bool image is stored as one byte per element and comes back as UInt8, so the expected
        // array is the original converted to the `readAs` type.
        QTest::newRow("bool as bytes") << DType::Bool << DType::UInt8;
    }
    void roundTrip_keepsTypeShapeValuesAndHeader()
    {
        QFETCH(DType, type);
        QFETCH(DType, readAs);
        const NdArray image = sample(type);
        const std::string bytes = framekit::toEdf(image, {{"Monitor", "12345.5"}, {"Title", "demo frame"}});

        // The header closes with "}\n" and is padded to a multiple of 512 bytes, with the raw
        // elements directly after it. If the end were not found, npos + 2 would wrap to 1 and the
        // next check would fail.
        const std::size_t headerEnd = bytes.find("}\n") + 2;
        QCOMPARE(headerEnd % 512, std::size_t(0));
        QCOMPARE(bytes.size(), headerEnd + image.nbytes());

        const framekit::OpenResult read = framekit::openImageBytes(bytes, "frame.edf");
        QVERIFY2(read, read.error.c_str());
        QCOMPARE(*read.image->array, image.astype(readAs));
        QCOMPARE(read.image->headerValue("Monitor").value_or(""), std::string("12345.5"));
        QCOMPARE(read.image->headerValue("Title").value_or(""), std::string("demo frame"));
    }

    // Extra entries cannot end the header early, split an entry, or override what describes the data.
    void extraEntries_cannotBreakTheFile()
    {
        // The first two entries clash with keys that describe the data, the second in another
        // letter case. In the others a brace, semicolon, newline or equals sign in a key must turn
        // into a space, so "odd=key{" reads back as "odd key" once its end is trimmed. If Dim_1 =
        // 7 won, the 3 x 4 image would not read back equal.
        const NdArray image = sample(DType::Int32);
        const framekit::Header extra{{"Dim_1", "7"},
                                     {"datatype", "FloatValue"},
                                     {"Note", "a } b ; c\nDim_2 = 9"},
                                     {"odd=key{", "v"},
                                     {"", "no key"}};
        const framekit::OpenResult read = framekit::openImageBytes(framekit::toEdf(image, extra), "frame.edf");
        QVERIFY2(read, read.error.c_str());
        QCOMPARE(*read.image->array, image);
        QCOMPARE(read.image->headerValue("Note").value_or(""), std::string("a   b   c Dim_2 = 9"));
        QCOMPARE(read.image->headerValue("odd key").value_or(""), std::string("v"));
        // Counts the entries themselves, since a lookup by name yields one value and would not
        // reveal a duplicate.
        int dim1Entries = 0;
        for (const auto &[key, value] : read.image->header)
            dim1Entries += key == "Dim_1";
        QCOMPARE(dim1Entries, 1);
    }

    // toEdf() reports an unsuitable shape by an empty string, writeEdf() by a message that is not
    // empty. The file must not exist afterwards, not even with no content.
    void notTwoDimensional_writesNothing()
    {
        QVERIFY(framekit::toEdf(NdArray(DType::Int32, {5})).empty());
        QVERIFY(framekit::toEdf(NdArray(DType::Int32, {2, 2, 2})).empty());
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("cube.edf")).toStdString();
        QVERIFY(!framekit::writeEdf(path, NdArray(DType::Int32, {2, 2, 2})).empty());
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }

    void writeEdf_writesAFileOrSaysWhy()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("frame.edf")).toStdString();
        // An empty string means success here, and any other result is the reason for the failure.
        // The writer does not create missing parent folders, which the second half relies on.
        QCOMPARE(framekit::writeEdf(path, sample(DType::Float32)), std::string());
        const framekit::OpenResult read = framekit::openImage(path);
        QVERIFY2(read, read.error.c_str());
        QCOMPARE(*read.image->array, sample(DType::Float32));

        const std::string missing = dir.filePath(QStringLiteral("no/such/folder/frame.edf")).toStdString();
        QVERIFY(framekit::writeEdf(missing, sample(DType::Int32)).find("cannot create") != std::string::npos);
    }
};

QTEST_APPLESS_MAIN(TestEdfWriter)
#include "tst_edfwriter.moc"
