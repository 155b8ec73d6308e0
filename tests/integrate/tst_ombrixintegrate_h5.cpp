// ombrix-integrate on HDF5 stacks: each row of a stack's NeXus file, and each table of a stack's frame in an
// output folder, equals the table of the same frame given as an EDF file (with the pixel mask and the
// saturated pixel as its mask); frame selection, shares and resuming per frame, --merge into one NeXus file,
// and bad input (status 1 for a stack that fails, as for a frame; 2 for a wrong option).
#include "h5stack.h"
#include "tabletext.h"
#include "testfiles.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using ombrix::integrate::cli::parseTable;
using ombrix::integrate::cli::Table;

namespace {

// Compares two routes through the tool for the same three frames: as single EDF files and as one
// HDF5 stack. initTestCase() has a Python script write both forms into a folder shared by all
// tests, then runs the tool on the EDF files to make the tables that serve as reference. The tests
// run the tool on the stack with the same kSettings and compare the rows of its NeXus output, or
// its tables in an output folder, with those references or with one another. Nothing here works
// without that first step.
struct Run
{
    int status = -1;
    QString err, out;
};

Run runTool(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Slurm sets this variable in the tasks of an array job. It is removed so that running the
    // tests inside such a job can't change what the tool does; a share is chosen here only by
    // --shard.
    env.remove(QStringLiteral("SLURM_ARRAY_TASK_ID"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OMBRIX_INTEGRATE_PATH), args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError()), QString::fromUtf8(p.readAllStandardOutput())};
}

// Used for the reference tables and for the stack runs alike: a setting changed for one side only
// would break every comparison between them.
const QStringList kSettings = {QStringLiteral("--poni"),   QStringLiteral(OMBRIX_TEST_DATA "/integrate/g1.poni"),
                               QStringLiteral("--bins"),   QStringLiteral("80"),
                               QStringLiteral("--radial"), QStringLiteral("2"),
                               QStringLiteral("60"),       QStringLiteral("--polarization"),
                               QStringLiteral("0.99")};

Table readTable(const QString &path)
{
    // A table that cannot be parsed gives a default Table instead of an error, so the fault shows
    // in the comparison that follows.
    auto table = parseTable(ombrix::test::readBytes(path));
    return std::holds_alternative<Table>(table) ? std::get<Table>(table) : Table();
}

// A 2-D dataset of a NeXus output, read as a frame of one.
NdArray readDataset(const QString &file, const char *path)
{
    // The tool's output is opened through an address of the form "file::dataset". If it cannot be
    // opened or read, the caller gets a default NdArray.
    auto opened = framekit::FrameStack::open(file.toStdString() + "::" + path);
    if (!std::holds_alternative<framekit::FrameStack>(opened))
        return {};
    auto frame = std::get<framekit::FrameStack>(opened).frame(0);
    return std::holds_alternative<NdArray>(frame) ? std::get<NdArray>(frame) : NdArray();
}

bool rowEquals(const NdArray &rows, std::size_t r, const std::vector<double> &want)
{
    // The shape is checked first because the index below is valid only for a 2-D array with as
    // many columns as wanted values and more than r rows.
    if (rows.ndim() != 2 || rows.dim(1) != want.size() || r >= rows.dim(0))
        return false;
    for (std::size_t b = 0; b < want.size(); ++b) {
        // The rows lie one after the other: with 80 bins, bin 5 of row 2 is element 2 * 80 + 5 =
        // 165.
        const double got = rows.data<double>()[r * want.size() + b];
        // The tolerance is relative for values above 1 and absolute below: 1e-4 for a value of
        // 1000, but 1e-7 for 0.01, so values near zero don't need to agree to seven digits.
        if (std::abs(got - want[b]) > 1e-7 * std::max(1.0, std::abs(want[b])))
            return false;
    }
    return true;
}

} // namespace

// The temporary folder belongs to the object and lives through all tests, so what one test writes
// there is visible to the next. Tests that depend on a clean output folder make one of their own.
class TestOmbrixIntegrateH5 : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }
    QString master() const { return path(QStringLiteral("stack/g1_master.h5")); }
    // The reference table of frame k, counted from 0, which initTestCase() writes.
    QString table(int k) const { return path(QStringLiteral("g1_%1.dat").arg(k)); }

private slots:
    // Qt Test calls this before all other tests, and a skip or failure here keeps them from
    // running.
    void initTestCase()
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(OMBRIX_H5_STACK_SCRIPT),
                                                          QStringLiteral(OMBRIX_TEST_DATA "/integrate"), dir.path()});
        // A Python that cannot be started, takes over two minutes or ends with an error skips the
        // tests, since they would have no input.
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("no fixtures (python3-h5py, hdf5plugin, fabio): ") +
                             QString::fromLocal8Bit(python.readAllStandardError())));
        // The single-frame path on the same frames, as EDF with the mask that leaves out the same pixels.
        for (int k = 0; k < 3; ++k) {
            // Each frame has a mask file of its own, as the pixels to leave out can differ from
            // frame to frame.
            const Run run = runTool(
                kSettings + QStringList{QStringLiteral("--mask"), path(QStringLiteral("g1_mask_%1.npy").arg(k)),
                                        QStringLiteral("-o"), table(k), path(QStringLiteral("g1_%1.edf").arg(k))});
            QVERIFY2(run.status == 0, qPrintable(run.err));
        }
    }

    void stackRows_equalTheEdfTables_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("extra");
        // The frame numbers expected in the output, in the order of its rows.
        QTest::addColumn<QList<int>>("frames");
        QTest::newRow("every frame") << "" << QStringList() << QList<int>{0, 1, 2};
        // The end of a range is not included: 1:2 selects frame 1 alone.
        QTest::newRow("--frames 1:2") << "" << QStringList{QStringLiteral("--frames"), QStringLiteral("1:2")}
                                      << QList<int>{1};
        // Without an end the range runs to the last frame, so 1: gives frames 1 and 2 of the
        // three.
        QTest::newRow("--frames 1:") << "" << QStringList{QStringLiteral("--frames"), QStringLiteral("1:")}
                                     << QList<int>{1, 2};
        // This text is appended to the master's path, which makes an address for a single frame.
        QTest::newRow("address with frame") << "::[2]" << QStringList() << QList<int>{2};
    }
    void stackRows_equalTheEdfTables()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, extra);
        QFETCH(QList<int>, frames);
        const QString out = path(QStringLiteral("out.h5"));
        // All data rows write to the same name, so the file of the row before is removed:
        // otherwise its contents could be taken for this run's.
        QFile::remove(out);
        const Run run = runTool(kSettings + extra + QStringList{QStringLiteral("-o"), out, master() + input});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const NdArray intensity = readDataset(out, "/sasentry01/sasdata01/I");
        const NdArray sigma = readDataset(out, "/sasentry01/sasdata01/Idev");
        // The count must match exactly, so a row for a frame that was not selected fails the test.
        QCOMPARE(intensity.dim(0), std::size_t(frames.size()));
        for (int r = 0; r < frames.size(); ++r) {
            // Row r belongs to the r-th selected frame and not to frame r: with "--frames 1:", row
            // 0 is compared with the table of frame 1.
            const Table want = readTable(table(frames[r]));
            QVERIFY2(rowEquals(intensity, std::size_t(r), want.intensity), qPrintable(QStringLiteral("row %1").arg(r)));
            QVERIFY(rowEquals(sigma, std::size_t(r), want.sigma));
        }
        // Hidden files are included, so a partial output left behind is found even if its name
        // starts with a dot.
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Hidden | QDir::Files).isEmpty());
    }

    // A folder gives the master (not its data files, not an earlier output); without -o the NeXus file goes
    // beside the stack.
    void folderAndOutputBesideTheStack()
    {
        const QStringList twoTheta{QStringLiteral("--units"), QStringLiteral("t"), QStringLiteral("--radial"),
                                   QStringLiteral("1"), QStringLiteral("40")};
        // The second pass finds the output of the first in the same folder. Three frames again
        // show that it was not taken as input, and "3 done" that it did not make the tool skip
        // them.
        for (int pass = 0; pass < 2; ++pass) {
            const Run run = runTool(kSettings + twoTheta + QStringList{path(QStringLiteral("stack"))});
            QVERIFY2(run.status == 0, qPrintable(run.err));
            QVERIFY2(run.out.contains(QStringLiteral("3 frames: 3 done")), qPrintable(run.out));
        }
        QCOMPARE(readDataset(path(QStringLiteral("stack/g1_integrated.h5")), "/entry/data/I").dim(0), std::size_t(3));
    }

    // In an output folder a stack's frames are frames like any other: shares split the stack by frame range,
    // a resumed run skips the frames whose table is there, and --merge makes one NeXus file of them all.
    void outputFolder_sharesResumeAndMerge()
    {
        QTemporaryDir outDir;
        const QString out = outDir.filePath(QStringLiteral("run"));
        // Three frames of the stack and one EDF file make a run of four frames.
        const QStringList inputs{master(), path(QStringLiteral("g1_0.edf"))};
        const QStringList base = kSettings + QStringList{QStringLiteral("--out-dir"), out};
        Run run = runTool(base + QStringList{QStringLiteral("--shard"), QStringLiteral("1/2")} + inputs);
        QVERIFY2(run.status == 0, qPrintable(run.err));
        // Share 1 of 2 is the first two of the four frames, so the cut falls inside the stack and
        // its third frame is left for the next call.
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.dat")}),
                 (QStringList{QStringLiteral("g1_000000.dat"), QStringLiteral("g1_000001.dat")}));
        // The same command without the share computes only what is left, the stack's frame 2 and
        // the EDF frame.
        run = runTool(base + inputs);
        QVERIFY2(run.out.contains(QStringLiteral("4 frames: 2 done, 2 skipped, 0 failed")), qPrintable(run.out));
        for (int k = 0; k < 3; ++k) {
            const QString name = QStringLiteral("/g1_00000%1.dat").arg(k);
            // Exact equality with the EDF route, for the two frames of the first call and the one
            // of the second.
            QCOMPARE(readTable(out + name).intensity, readTable(table(k)).intensity);
        }

        const QString merged = outDir.filePath(QStringLiteral("merged.h5"));
        // The merge is given only the folder of the run, without geometry or bins.
        run = runTool({QStringLiteral("--merge"), QStringLiteral("-o"), merged, out});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const NdArray rows = readDataset(merged, "/entry/data/I");
        QCOMPARE(rows.dim(0), std::size_t(4));
        // The run's order: the stack's frames, then the EDF frame.
        const QStringList names{QStringLiteral("g1_000000"), QStringLiteral("g1_000001"), QStringLiteral("g1_000002"),
                                QStringLiteral("g1_0")};
        for (int r = 0; r < 4; ++r)
            QVERIFY(rowEquals(rows, std::size_t(r),
                              readTable(out + QLatin1Char('/') + names[r] + QStringLiteral(".dat")).intensity));
    }

    // A frame without a table keeps its row as NaN, the merge names it and ends with status 1.
    void merge_missingTableAndBadFolder()
    {
        QTemporaryDir outDir;
        const QString out = outDir.filePath(QStringLiteral("run"));
        QCOMPARE(runTool(kSettings + QStringList{QStringLiteral("--out-dir"), out, master()}).status, 0);
        // The middle table is removed, so a merge that closed the gap would move frame 2 into row
        // 1.
        QVERIFY(QFile::remove(out + QStringLiteral("/g1_000001.dat")));
        const QString merged = outDir.filePath(QStringLiteral("merged.nxs"));
        Run run = runTool({QStringLiteral("--merge"), QStringLiteral("-o"), merged, out});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("g1_master.h5::[1]: no table")), qPrintable(run.err));
        const NdArray rows = readDataset(merged, "/entry/data/I");
        QCOMPARE(rows.dim(0), std::size_t(3));
        // Element dim(1) is the first bin of row 1, the frame without a table; element 0 belongs
        // to row 0, which still has its values.
        QVERIFY(std::isnan(rows.data<double>()[rows.dim(1)]) && !std::isnan(rows.data<double>()[0]));

        // No test step creates the folder "x": a merge without a run to read is refused as a
        // whole, with 2 and not 1.
        run = runTool({QStringLiteral("--merge"), QStringLiteral("-o"), merged, outDir.filePath(QStringLiteral("x"))});
        QCOMPARE(run.status, 2);
        // The folder is a good one here, so what is refused is the output name, a table's name
        // where a NeXus file is due.
        run = runTool({QStringLiteral("--merge"), QStringLiteral("-o"), outDir.filePath(QStringLiteral("m.dat")), out});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(QStringLiteral("--merge")), qPrintable(run.err));
    }

    void badInput_oneLineAndTheOthersGoOn_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("rank-1 dataset") << QStringList{QStringLiteral("MASTER::/entry/instrument/detector/rank1")}
                                        << "1 dimensions";
        QTest::newRow("missing stack") << QStringList{QStringLiteral("none_master.h5")} << "missing";
        // The EDF frame that the test adds must still get its table, so a selection that leaves
        // the stack empty doesn't leave out single frames.
        QTest::newRow("no frame selected")
            << QStringList{QStringLiteral("--frames"), QStringLiteral("7:"), QStringLiteral("MASTER")}
            << "none of them selected";
        // Frames are counted from 0, so the last of the three is [2] and [3] is the first one
        // beyond the end.
        QTest::newRow("frame beyond the stack") << QStringList{QStringLiteral("MASTER::[3]")} << "MASTER::[3]: ";
    }
    void badInput_oneLineAndTheOthersGoOn()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir outDir;
        // The placeholder is matched by case, so it leaves "none_master.h5" alone for the next
        // replacement.
        args.replaceInStrings(QStringLiteral("MASTER"), master());
        args.replaceInStrings(QStringLiteral("none_master.h5"), path(QStringLiteral("none_master.h5")));
        message.replace(QStringLiteral("MASTER"), master());
        // The good EDF frame comes last, so its table shows that the run went on after the bad
        // input.
        const Run run = runTool(kSettings + QStringList{QStringLiteral("--out-dir"), outDir.path()} + args +
                                QStringList{path(QStringLiteral("g1_0.edf"))});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Counting line ends allows exactly one message, complete with its newline.
        QCOMPARE(int(run.err.count(QLatin1Char('\n'))), 1);
        QVERIFY(QFile::exists(outDir.filePath(QStringLiteral("g1_0.dat"))));
    }

    void badOptions_refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // The range is well formed but its end lies before its start; the next row is no range at
        // all.
        QTest::newRow("empty range") << QStringList{QStringLiteral("--frames"), QStringLiteral("3:1")} << "--frames";
        QTest::newRow("not a range") << QStringList{QStringLiteral("--frames"), QStringLiteral("a")} << "--frames";
        QTest::newRow("table name for a stack")
            << QStringList{QStringLiteral("-o"), QStringLiteral("x.dat")} << "NeXus";
        QTest::newRow("stack to the standard output")
            << QStringList{QStringLiteral("-o"), QStringLiteral("-")} << "standard output";
    }
    void badOptions_refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The stack itself is good, so the status 2 comes from the options alone.
        const Run run = runTool(kSettings + args + QStringList{master()});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestOmbrixIntegrateH5)
#include "tst_ombrixintegrate_h5.moc"
