// Reading frame files one after another with FrameReader: the same images and the same reasons as openImage(),
// and memory taken again for a later frame never shows an earlier frame's values.
#include "allocationprobe.h"
#include "edfwriter.h"
#include "framereader.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using ombrix::test::fixturePath;
using ombrix::test::readBytes;

namespace {

// Element i is first + i over 33 x 17 = 561 elements, so filled(1000) runs from 1000 to 1560.
// Frames whose first values lie 1000 apart have no value in common, and a single element left over
// from another frame makes a comparison fail.
NdArray filled(std::int32_t first)
{
    NdArray a(DType::Int32, {33, 17});
    for (std::size_t i = 0; i < a.size(); ++i)
        a.data<std::int32_t>()[i] = first + std::int32_t(i);
    return a;
}

} // namespace

class TestFrameReader : public QObject
{
    Q_OBJECT
private slots:
    // One reader over files of every element type, both byte orders and several shapes, twice, so that memory of
    // another size and type is taken again; other formats go through openImage().
    void givesWhatOpenImageGives()
    {
        framekit::FrameReader reader;
        for (int round = 0; round < 2; ++round)
            for (const char *name : {"edf_int8_le.edf", "edf_uint16_le.edf", "edf_int32_le.edf", "edf_float32_le.edf",
                                     "edf_float64_le.edf", "edf_int16_be.edf", "edf_int32_be.edf", "edf_float32_be.edf",
                                     "edf_uint32_be.edf", "edf_multi.edf", "edf_int32_le.edf.gz", "cbf_int32.cbf"}) {
                const std::string path = fixturePath(QString::fromLatin1(name)).toStdString();
                // openImage() is the reference here, so the test holds no expected pixel values of
                // its own.
                const framekit::OpenResult want = framekit::openImage(path);
                const framekit::OpenResult got = reader.open(path);
                QVERIFY2(got, name);
                QCOMPARE(got.image->format, want.image->format);
                QCOMPARE(got.image->header, want.image->header);
                // Types are compared by name so that a mismatch prints readable text, and before
                // the arrays, whose comparison prints just the file's name.
                QCOMPARE(dtypeName(got.image->array->dtype()), dtypeName(want.image->array->dtype()));
                QVERIFY2(*got.image->array == *want.image->array, name);
            }
    }

    void failsAsOpenImageDoes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        const QByteArray edf = QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("edf_int32_le.edf"))));
        // One byte short of the whole file, the smallest possible cut.
        QTest::newRow("cut in its data") << "t.edf" << edf.left(edf.size() - 1);
        QTest::newRow("cut in its header") << "t.edf" << edf.left(100);
        // With the brace at position p this keeps p + 2 bytes: the header up to its brace and the
        // line end after it, so the header is complete and no image follows.
        QTest::newRow("cut after its header") << "t.edf" << edf.left(edf.indexOf('}') + 2);
        QTest::newRow("empty") << "e.edf" << QByteArray();
        QTest::newRow("not EDF") << "x.edf" << QByteArray("hello");
        QTest::newRow("no image") << "n.edf"
                                  << QByteArray::fromStdString(
                                         readBytes(fixturePath(QStringLiteral("edf_noimage.edf"))));
        // The replacement works on a copy, because the long header below is built from the
        // unchanged edf.
        QTest::newRow("unknown type") << "u.edf" << QByteArray(edf).replace("SignedInteger", "Complex128Bits");
        for (const char *name : {"huge_dims.edf", "too_large.edf"})
            QTest::newRow(name) << QString::fromLatin1(name)
                                << QByteArray::fromStdString(
                                       readBytes(fixturePath(QStringLiteral("hostile/") + QString::fromLatin1(name))));
        // A header longer than the part read first, before an image that is whole.
        QByteArray longHeader = edf;
        // The entry goes in before the closing brace, so it stays part of the header. Its 70000
        // characters alone exceed 65536, which pushes the brace past the first 64 KiB.
        longHeader.insert(longHeader.indexOf('}'), QByteArray("Comment = ") + QByteArray(70000, 'x') + ";\n");
        QTest::newRow("header past 64 KiB") << "l.edf" << longHeader;
    }
    // Each row's bytes become a file in a temporary folder, which both functions then open. The
    // row with the long header holds a whole image, so success is compared here as well as
    // failure.
    void failsAsOpenImageDoes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(ombrix::test::writeBytes(dir.filePath(name), content));
        const std::string path = dir.filePath(name).toStdString();
        const framekit::OpenResult want = framekit::openImage(path);
        // Made only after openImage() has returned, so that call's allocations fall outside the
        // probe's lifetime.
        AllocationProbe probe;
        // The reader is a temporary that ends with this statement, while the image is compared
        // further down: a result has to outlive the reader that gave it.
        const framekit::OpenResult got = framekit::FrameReader().open(path);
        QCOMPARE(got.error, want.error);
        QCOMPARE(got.image.has_value(), want.image.has_value());
        // A refused file may not have cost a single allocation above 64 KiB, so sizes claimed by a
        // header must be checked before memory is taken for them.
        if (want)
            QVERIFY(*got.image->array == *want.image->array);
        else
            QVERIFY2(probe.largest() <= std::size_t(64 << 10), std::to_string(probe.largest()).c_str());
    }

    void missingFileOrFolderFailsAsOpenImageDoes()
    {
        QTemporaryDir dir;
        // A folder with an image's extension gets past any check of the name, so the failure has
        // to come from the attempt to read it.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.edf")));
        for (const char *name : {"none.edf", "folder.edf"}) {
            const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
            const framekit::OpenResult got = framekit::FrameReader().open(path);
            QVERIFY(!got);
            QCOMPARE(got.error, framekit::openImage(path).error);
        }
    }

    // Memory is taken again only once no array holds it; an array changed in place gets its own copy first.
    void reusedMemoryNeverShowsAnEarlierFrame()
    {
        QTemporaryDir dir;
        const auto path = [&](int k) { return dir.filePath(QStringLiteral("f%1.edf").arg(k)).toStdString(); };
        for (int k = 0; k < 4; ++k)
            QCOMPARE(framekit::writeEdf(path(k), filled(1000 * k)), std::string());
        framekit::FrameReader reader;
        // Held in an optional so that reset() can drop this frame at a chosen moment, while the
        // others stay alive.
        std::optional<NdArray> a = *reader.open(path(0)).image->array;
        const NdArray b = *reader.open(path(1)).image->array;
        // Kept only to compare addresses; nothing is read through it once the array is gone.
        const void *aMemory = a->rawData();
        // From here on nothing in the test holds frame 0's memory, while b still holds frame 1's.
        // The next open can therefore take again the first but not the second.
        a.reset();
        NdArray c = *reader.open(path(2)).image->array;
        QCOMPARE(c.rawData(), aMemory); // the first frame's memory, taken again
        QVERIFY(c == filled(2000));
        QVERIFY(b == filled(1000));
        // Writing to c must not reach memory the reader may fill again: after frame 3 is read,
        // element 0 is still -5 and element 1 still 2000 + 1 = 2001.
        c.data<std::int32_t>()[0] = -5;
        const NdArray d = *reader.open(path(3)).image->array;
        QVERIFY(d == filled(3000));
        QCOMPARE(c.data<std::int32_t>()[0], -5);
        QCOMPARE(c.data<std::int32_t>()[1], 2001);
        QVERIFY(b == filled(1000));
    }
};

QTEST_GUILESS_MAIN(TestFrameReader)
#include "tst_framereader.moc"
