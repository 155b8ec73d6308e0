// ombrix-integrate as a user runs it: its table against pyFAI, ".omsk" masks, bad input giving status 2 (1 for a
// failed frame) with one line naming the file or option while the other frames are still processed, tables written
// whole or not at all, narrow bins printed apart, and empty selections giving a table of zeros and status 1.
#include "maskfile.h"
#include "npy.h"
#include "pyfaireference.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using namespace ombrix::integrate::test;

namespace {

// Runs the installed tool as a separate process and judges it by what a user would see: its exit
// status, its lines on standard error and the tables it leaves on disk. A test puts its inputs and
// outputs in a QTemporaryDir of its own, calls runTool(), checks the Run it gets back and then
// reads the output with readTable() or readAll(). Tests with many cases take their arguments from
// the "_data" slot of the same name, which Qt Test calls first. Paths known only inside a test
// stand in those rows as placeholder words, replaced before the tool starts.
struct Run
{
    // No test expects -1, so a tool that crashed can't pass as one that reported a failure with 1
    // or 2.
    int status = -1;
    QString err;
};

// `fileSizeLimit` > 0 runs the tool under that file size limit (the shell's "ulimit -f", in blocks of 512 or 1024
// bytes: a few KiB either way).
Run runTool(const QStringList &args, int fileSizeLimit = 0)
{
    QProcess p;
    // The tool's path becomes "$0" and the arguments "$@", so the shell never splits or expands
    // them. The exec replaces the shell by the tool under the same limit, so the exit status read
    // below is the tool's own.
    if (fileSizeLimit > 0)
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("ulimit -f %1 && exec \"$0\" \"$@\"").arg(fileSizeLimit),
                            QStringLiteral(OMBRIX_INTEGRATE_PATH)} +
                    args);
    else
        p.start(QStringLiteral(OMBRIX_INTEGRATE_PATH), args);
    p.waitForFinished(120000);
    // An exit code means nothing after a crash, so the code is taken only from a normal exit.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with expected text also fails when the file is gone.
std::string readAll(const QString &path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeNpy(const QString &path, const NdArray &array)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the tool opens it.
    std::ofstream(path.toStdString(), std::ios::binary) << toNpy(array);
}

QString data(const char *name)
{
    return QString::fromStdString(dataFile(name));
}

// The numeric rows of a table: x, I, sigma.
std::vector<std::array<double, 3>> readTable(const QString &path)
{
    std::ifstream in(path.toStdString());
    std::vector<std::array<double, 3>> rows;
    std::string line;
    while (std::getline(in, line)) {
        // The header lines start with '#' and carry no row, so the number of rows returned can be
        // compared directly with the number of bins.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::array<double, 3> r{};
        for (double &v : r) {
            // The word is new for each column: if a row is short, it stays empty and strtod gives
            // 0. Text such as "nan" is also read as a number this way, where >> into a double
            // would fail.
            std::string word;
            s >> word;
            v = std::strtod(word.c_str(), nullptr); // reads every digit, where >> may stop at 17
        }
        rows.push_back(r);
    }
    return rows;
}

} // namespace

// The slots share no state and can run in any order or alone, since each test makes its own files
// and they vanish with its QTemporaryDir.
class TestOmbrixIntegrate : public QObject
{
    Q_OBJECT

private slots:
    void tableMatchesPyfai()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("g1.dat"));
        // No --units is given, so this also relies on the tool's default being the "q" that the
        // reference request below names.
        const Run run =
            runTool({QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("--polarization"),
                     QStringLiteral("0.99"), QStringLiteral("--bins"), QStringLiteral("80"), QStringLiteral("--radial"),
                     QStringLiteral("2"), QStringLiteral("60"), QStringLiteral("-o"), out, data("g1_rings.edf")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const auto rows = readTable(out);
        // The status and the row count are checked before the skip, so they are still tested where
        // pyFAI is not installed.
        QCOMPARE(rows.size(), std::size_t(80));
        if (!PyfaiReference::available())
            QSKIP("pyFAI is not installed");
        // The request has to repeat the settings of the command line above (80 bins, 2 to 60,
        // polarization 0.99). A change to one side only would compare two different integrations.
        const nlohmann::json request = {{"integrations",
                                         {{{"poni", dataFile("g1.poni")},
                                           {"frame", dataFile("g1_rings.edf")},
                                           {"unit", "q"},
                                           {"method", "bbox"},
                                           {"bins", 80},
                                           {"range", {2.0, 60.0}},
                                           {"explicit_range", true},
                                           {"polarization", 0.99},
                                           {"solid_angle", true}}}}};
        std::string error;
        const auto reference = PyfaiReference::run(request, &error);
        QVERIFY2(reference, error.c_str());
        const std::vector<double> x = reference->array("integration0_x"), in = reference->array("integration0_I"),
                                  sigma = reference->array("integration0_sigma");
        QCOMPARE(x.size(), rows.size());
        for (std::size_t b = 0; b < rows.size(); ++b) {
            // The bin centres may differ by 1e-4 of a bin width: 58 / 80 = 0.725, so by less than
            // 7.25e-5.
            QVERIFY(std::abs(rows[b][0] - x[b]) < 1e-4 * 58.0 / 80);
            // The tolerance is relative, 0.2 % here and 2 % for sigma. With "<=" a bin where the
            // reference is 0 still passes, but only if the table holds exactly 0 too.
            QVERIFY(std::abs(rows[b][1] - in[b]) <= 2e-3 * std::abs(in[b]));
            QVERIFY(std::abs(rows[b][2] - sigma[b]) <= 2e-2 * std::abs(sigma[b]));
        }
    }

    // A ".omsk" file masks as the same mask given as NPY does.
    void omskMaskEqualsNpyMask()
    {
        QTemporaryDir dir;
        // The lambda is called on the spot to give the file's bytes to fromNpy(), whose empty
        // result for unusable data is caught by the check that follows.
        const std::optional<NdArray> mask = fromNpy([] {
            std::ifstream in(dataFile("g1_mask.npy"), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }());
        QVERIFY(mask);
        MaskRecord record;
        record.mask = *mask;
        record.frame = NdArray(DType::Int32, {90, 110});
        const QString omsk = dir.filePath(QStringLiteral("m.omsk"));
        // A true result means that the write failed, hence the negation.
        QVERIFY(!writeMaskFile(omsk.toStdString(), record));
        const QString a = dir.filePath(QStringLiteral("a.dat")), b = dir.filePath(QStringLiteral("b.dat"));
        // The two runs differ only in the mask file and the output name. The second braced pair
        // takes its type from the first, which is why only the first is spelled out as std::pair.
        for (auto [maskFile, out] : {std::pair{omsk, a}, {data("g1_mask.npy"), b}}) {
            const Run run = runTool({QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("--mask"), maskFile,
                                     QStringLiteral("-o"), out, data("g1_rings.edf")});
            QVERIFY2(run.status == 0, qPrintable(run.err));
        }
        // Compared without a tolerance: the same mask must give the same numbers, down to the last
        // printed digit.
        QCOMPARE(readTable(a), readTable(b));
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::addColumn<int>("status"); // 1: a frame failed, 2: the whole run
        const QString poni = data("g1.poni"), frame = data("g1_rings.edf");
        // The good frame stands before and after the missing one. That it occurs twice is also
        // what makes badInput() look for its table, so other rows should name it once.
        QTest::newRow("missing frame among good ones")
            << QStringList{QStringLiteral("--poni"), poni, frame, QStringLiteral("/nonexistent/f.edf"), frame}
            << QStringLiteral("/nonexistent/f.edf") << 1;
        QTest::newRow("unreadable poni") << QStringList{QStringLiteral("--poni"), QStringLiteral("/nonexistent.poni"),
                                                        frame}
                                         << QStringLiteral("/nonexistent.poni") << 2;
        // The mask is held against each frame, so a wrong shape fails the frame (1) and not the
        // whole run (2).
        QTest::newRow("mask of another shape")
            << QStringList{QStringLiteral("--poni"), poni, QStringLiteral("--mask"), data("g3_rings.edf"), frame}
            << QStringLiteral("mask") << 1;
        // NOWAVE is replaced in badInput() by the path of a geometry file without its wavelength
        // line, which lies in that test's temporary folder.
        QTest::newRow("q without wavelength") << QStringList{QStringLiteral("--poni"), QStringLiteral("NOWAVE"), frame}
                                              << QStringLiteral("wavelength") << 2;
        // Equal bounds are the edge of the rule: 5 to 5 is already refused.
        QTest::newRow("R0 >= R1") << QStringList{QStringLiteral("--poni"),   poni,
                                                 QStringLiteral("--radial"), QStringLiteral("5"),
                                                 QStringLiteral("5"),        frame}
                                  << QStringLiteral("--radial") << 2;
        QTest::newRow("unknown units") << QStringList{QStringLiteral("--poni"), poni, QStringLiteral("--units"),
                                                      QStringLiteral("x"), frame}
                                       << QStringLiteral("--units") << 2;
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString noWave = dir.filePath(QStringLiteral("nowave.poni"));
        {
            // Both streams live in this inner block, so the copy is closed and written out before
            // the tool reads it.
            std::ifstream in(dataFile("g1.poni"));
            std::ofstream out(noWave.toStdString());
            std::string line;
            while (std::getline(in, line))
                if (!line.starts_with("Wavelength"))
                    out << line << "\n";
        }
        // Rows without the placeholder pass through unchanged.
        args.replaceInStrings(QStringLiteral("NOWAVE"), noWave);
        args << QStringLiteral("--out-dir") << dir.path();
        const Run run = runTool(args);
        QCOMPARE(run.status, status);
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Blank lines are dropped above, so this counts messages: a second line about the same
        // fault fails the test.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(named), qPrintable(lines[0]));
        // The good frames of the same call still get their table.
        if (args.count(data("g1_rings.edf")) == 2)
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("g1_rings.dat"))));
    }

    // A write that fails half way (here at a file size limit) leaves the earlier table as it was, or no table, and
    // no temporary file; the frame counts as failed.
    void failedWriteLeavesTheEarlierTable()
    {
        for (const bool earlier : {true, false}) {
            // A new folder for each pass keeps the file count at the end exact.
            QTemporaryDir dir;
            const QString out = dir.filePath(QStringLiteral("g1.dat"));
            if (earlier)
                std::ofstream(out.toStdString()) << "earlier table\n";
            // The limit of 4 blocks is 2048 or 4096 bytes. Even at the shortest possible row, "0 0
            // 0" and a newline, 2000 bins need 12000 bytes, so the write is sure to break off.
            // Fewer bins could let the table fit and the test would no longer reach the failure.
            const Run run = runTool({QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("--bins"),
                                     QStringLiteral("2000"), QStringLiteral("-o"), out, data("g1_rings.edf")},
                                    4);
            QCOMPARE(run.status, 1);
            QVERIFY2(run.err.contains(out), qPrintable(run.err));
            if (earlier)
                QCOMPARE(readAll(out), std::string("earlier table\n"));
            // Hidden files are listed too, so a temporary file whose name starts with a dot is
            // counted.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), earlier ? 1 : 0);
        }
    }

    // 100,000 bins over 0.01 degree: every x apart from its neighbours and within 1e-4 of a bin width.
    void narrowBinsArePrintedApart()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("g1.dat"));
        const Run run =
            runTool({QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("--units"), QStringLiteral("t"),
                     QStringLiteral("--bins"), QStringLiteral("100000"), QStringLiteral("--split"),
                     QStringLiteral("none"), QStringLiteral("--radial"), QStringLiteral("20"), QStringLiteral("20.01"),
                     QStringLiteral("-o"), out, data("g1_rings.edf")});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const auto rows = readTable(out);
        QCOMPARE(rows.size(), std::size_t(100000));
        // The width is 1e-7 degree, so the first centre is 20.00000005 and the tolerance below is
        // 1e-11. The table must therefore print about eleven decimals, while doubles near 20 are
        // some 3.6e-15 apart and leave room for that.
        const double width = 0.01 / 100000;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            QVERIFY(std::abs(rows[k][0] - (20.0 + (double(k) + 0.5) * width)) <= 1e-4 * width);
            // The test for k == 0 comes first so that the row before the first is never read.
            QVERIFY(k == 0 || rows[k][0] > rows[k - 1][0]);
        }
    }

    // Whatever leaves no pixel, the table holds zeros over the bins asked for, one line names the frame and the
    // cause, and the status is 1.
    void emptySelection_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("cause");
        QTest::newRow("every pixel masked")
            << QStringList{QStringLiteral("--mask"), QStringLiteral("FULLMASK")} << QStringLiteral("all are masked");
        // The arc is only 0.0005 degree wide, so that no pixel centre falls inside it.
        QTest::newRow("arc between pixel centres")
            << QStringList{QStringLiteral("--azimuth"), QStringLiteral("90.001"), QStringLiteral("90.0015")}
            << QStringLiteral("outside the azimuth range");
        QTest::newRow("radial range beyond the data")
            << QStringList{QStringLiteral("--units"), QStringLiteral("t"), QStringLiteral("--radial"),
                           QStringLiteral("50"), QStringLiteral("60")}
            << QStringLiteral("holds no pixel");
        // NANFRAME is no option of the tool: emptySelection() takes the word out and swaps the
        // input frame instead.
        QTest::newRow("frame of NaN") << QStringList{QStringLiteral("NANFRAME")} << QStringLiteral("usable value");
    }
    void emptySelection()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const QString fullMask = dir.filePath(QStringLiteral("full.npy")),
                      nanFrame = dir.filePath(QStringLiteral("nan.npy"));
        NdArray ones(DType::Int8, {90, 110}), nan(DType::Float32, {90, 110});
        // A mask value of 1 leaves the pixel out, so an array of ones masks the whole frame.
        std::fill_n(ones.data<std::int8_t>(), ones.size(), std::int8_t{1});
        std::fill_n(nan.data<float>(), nan.size(), std::numeric_limits<float>::quiet_NaN());
        writeNpy(fullMask, ones);
        writeNpy(nanFrame, nan);
        QString frame = data("g1_rings.edf");
        // removeAll() returns how many entries it took out, so a nonzero count marks the row that
        // wants the NaN frame.
        if (args.removeAll(QStringLiteral("NANFRAME")))
            frame = nanFrame;
        args.replaceInStrings(QStringLiteral("FULLMASK"), fullMask);
        const QString out = dir.filePath(QStringLiteral("out.dat"));
        const Run run = runTool(QStringList{QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("--bins"),
                                            QStringLiteral("50"), QStringLiteral("-o"), out, frame} +
                                args);
        QCOMPARE(run.status, 1);
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(frame) && lines[0].contains(cause), qPrintable(lines[0]));
        const auto rows = readTable(out);
        QCOMPARE(rows.size(), std::size_t(50));
        for (const auto &row : rows) {
            QVERIFY(std::isfinite(row[0]));
            // QCOMPARE compares doubles with a relative tolerance, which shrinks to nothing at 0:
            // only an exact zero passes.
            QCOMPARE(row[1], 0.0);
            QCOMPARE(row[2], 0.0);
        }
    }

    // The manual page names the unit the program takes without --units.
    void manualPageGivesTheDefaultUnit()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("g1.dat"));
        QCOMPARE(runTool({QStringLiteral("--poni"), data("g1.poni"), QStringLiteral("-o"), out, data("g1_rings.edf")})
                     .status,
                 0);
        const std::string table = readAll(out),
                          page = readAll(QStringLiteral(OMBRIX_SOURCE_DIR "/packaging/man/ombrix-integrate.1"));
        // The page is troff source, where the hyphens of an option are escaped. The search for the
        // default starts at the option, so that a default stated earlier for another option isn't
        // taken.
        const std::size_t units = page.find(R"(\-\-units)"), stated = page.find("(default ", units);
        QVERIFY(units != std::string::npos && stated != std::string::npos);
        const std::map<char, std::string> names{{'t', "2th_deg"}, {'q', "q_nm^-1"}, {'a', "q_A^-1"}};
        // "(default " has 9 characters, so this is the first letter of the stated unit.
        const char unit = page[stated + 9];
        // An unknown letter stops the test here, before names.at() would throw.
        QVERIFY2(names.count(unit), page.c_str() + stated);
        QVERIFY2(table.find("# unit: " + names.at(unit) + ",") != std::string::npos, table.c_str());
    }
};

// The main function needs no display, so the test also runs on a machine without a screen.
QTEST_GUILESS_MAIN(TestOmbrixIntegrate)
#include "tst_ombrixintegrate.moc"
