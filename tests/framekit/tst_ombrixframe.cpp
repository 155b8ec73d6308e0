// The ombrix-frame command: what it prints, what it writes, and its exit status on bad files.
#include "maskfile.h"
#include "npy.h"
#include "testfiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using ombrix::test::fixturePath;
using ombrix::test::readBytes;

namespace {

// The result of one call of the command. An exit code of -1 means that it did not finish in time
// or crashed, so it can match neither the 0 nor the 2 the tests expect.
struct Run
{
    int exitCode = -1;
    QString out, err;
};

// Starts the program without a shell, so arguments need no quoting, and keeps its two output
// channels apart, so that a test can ask for an empty standard output.
Run ombrixFrame(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(OMBRIX_FRAME_PATH), arguments);
    Run run;
    // After 60 seconds the defaults are returned, and the destructor of QProcess kills a program
    // that is still running.
    if (!process.waitForFinished(60000))
        return run;
    // exitCode() has a meaning only after a normal exit, so a crash is turned into -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestOmbrixFrame : public QObject
{
    Q_OBJECT
private slots:
    void info_printsFormatShapeTypeStatisticsAndHeader()
    {
        const Run run = ombrixFrame({QStringLiteral("info"), fixturePath(QStringLiteral("edf_int32_be.edf"))});
        QCOMPARE(run.exitCode, 0);
        // The lines are looked for as parts of the output, so other lines may surround them, and
        // "mean:   529" also matches a mean printed with decimals.
        for (const char *line : {"format: EDF", "shape:  5 x 7 (rows x columns)", "dtype:  int32", "min:    -100",
                                 "max:    1158", "mean:   529", "  ByteOrder = HighByteFirst"})
            QVERIFY2(run.out.contains(QString::fromLatin1(line)), line);
    }

    void npy_writesTheArray_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("TIFF") << QStringLiteral("tif_float32_deflate.tif");
        QTest::newRow("Fit2D mask") << QStringLiteral("fit2d.msk");
        QTest::newRow("CBF") << QStringLiteral("cbf_int32.cbf");
    }
    // Both files are decoded before they are compared, so the test depends on type, shape and
    // values and not on how the .npy header is laid out.
    void npy_writesTheArray()
    {
        QFETCH(QString, file);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out.npy"));
        const Run run = ombrixFrame({QStringLiteral("npy"), fixturePath(file), out});
        QCOMPARE(run.exitCode, 0);
        const auto written = fromNpy(readBytes(out));
        const auto want = fromNpy(readBytes(fixturePath(QStringLiteral("expected/") + file + QStringLiteral(".npy"))));
        // Both optionals are tested first; && stops before an empty one would be dereferenced.
        QVERIFY(written && want && *written == *want);
    }

    // A mask file holds a mask and a frame of the same shape. Their different types, int8 and
    // uint16, show which one the command wrote.
    void npy_ofAMaskFileWritesItsMask()
    {
        QTemporaryDir dir;
        MaskRecord record;
        record.mask = NdArray(DType::Int8, {2, 3});
        // With 3 columns, element 4 is row 1, column 1. One set pixel away from the centre line of
        // a symmetric pattern makes the array differ from an empty mask.
        record.mask.data<std::int8_t>()[4] = 1;
        record.frame = NdArray(DType::UInt16, {2, 3});
        const QString mask = dir.filePath(QStringLiteral("m.omsk"));
        // The function returns something that is true on failure, hence the negation.
        QVERIFY(!writeMaskFile(mask.toStdString(), record));
        const QString out = dir.filePath(QStringLiteral("mask.npy"));
        QCOMPARE(ombrixFrame({QStringLiteral("npy"), mask, out}).exitCode, 0);
        const auto written = fromNpy(readBytes(out));
        QVERIFY(written && *written == record.mask);
        const Run info = ombrixFrame({QStringLiteral("info"), mask});
        QCOMPARE(info.exitCode, 0);
        QVERIFY(info.out.contains(QStringLiteral("format: Ombrix mask file")));
        QVERIFY(info.out.contains(QStringLiteral("frame = 2 x 3 uint16")));
    }

    void badInput_exitsWithTwoAndOneLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("truncated file") << QStringList{QStringLiteral("info"),
                                                       fixturePath(QStringLiteral("hostile/huge_dims.edf"))}
                                        << "truncated";
        // A Fortran-ordered shape holding a 0 whose other extents overflow: once an abort (status 134).
        QTest::newRow("shape too large") << QStringList{QStringLiteral("info"),
                                                        fixturePath(QStringLiteral("hostile/zero_extent_overflow.npy"))}
                                         << "shape too large";
        QTest::newRow("unknown type") << QStringList{QStringLiteral("info"),
                                                     fixturePath(QStringLiteral("make_frames.py"))}
                                      << "unknown file type";
        QTest::newRow("missing file") << QStringList{QStringLiteral("npy"), QStringLiteral("/nonexistent/a.edf"),
                                                     QStringLiteral("/tmp/x.npy")}
                                      << "No such file";
        // The input is a good file, so the error can only come from writing into a folder that
        // does not exist.
        QTest::newRow("unwritable output")
            << QStringList{QStringLiteral("npy"), fixturePath(QStringLiteral("fit2d.msk")),
                           QStringLiteral("/nonexistent/out.npy")}
            << "cannot write";
        QTest::newRow("no arguments") << QStringList{} << "usage";
    }
    // The status must be exactly 2, which also rules out a crash, and the message goes to standard
    // error only, so a script reading standard output gets nothing.
    void badInput_exitsWithTwoAndOneLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reasonPart);
        const Run run = ombrixFrame(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(reasonPart), qPrintable(run.err));
        // The usage text may take several lines; each other error must end in the only line break.
        if (reasonPart != QLatin1String("usage"))
            QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    }
};

QTEST_GUILESS_MAIN(TestOmbrixFrame)
#include "tst_ombrixframe.moc"
