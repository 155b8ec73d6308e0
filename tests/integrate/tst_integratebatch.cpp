// ombrix-integrate over many frames: the order frames are taken in, settings files, shares of an array job,
// resuming into an output folder, and the summary of failed frames.
#include "framelist.h"
#include "settingsfile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix::integrate::cli;

namespace {

// What one run of the tool left behind. Both texts have the same type, so runTool's braced return
// depends on this member order: standard error first, then standard output.
struct Run
{
    // The exit statuses checked below are 0 for success, 1 when some frames failed and 2 for
    // refused options. The start value -1 is none of these.
    int status = -1;
    QString err, out;
};

// Starts the built program in a process of its own and waits for it to end, so the tests see what
// a user or a job script would see: exit status and both streams. Each entry of `environment` is
// one NAME=value text.
Run runTool(const QStringList &args, const QStringList &environment = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tests may themselves run inside a Slurm array job. Its variables would reach the tool
    // and cut the frames down to a share, so they are taken out before a case adds its own.
    for (const char *name :
         {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_STEP"})
        env.remove(QString::fromLatin1(name));
    // The name is the text before the first '=', the value everything after it, so a value may
    // hold further '=' signs: "A=b=c" sets A to "b=c".
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OMBRIX_INTEGRATE_PATH), args);
    // The wait is in milliseconds, two minutes here, and needs no running event loop. The exit
    // code and the streams are read after it.
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError()), QString::fromUtf8(p.readAllStandardOutput())};
}

// The folder is a string literal set by the build and joined to the next literal at compile time,
// so the tests do not depend on the working directory.
QString data(const char *name)
{
    return QStringLiteral(OMBRIX_TEST_DATA "/integrate/") + QString::fromLatin1(name);
}

// Copies of one frame under the given names in `folder`.
void makeFrames(const QString &folder, const QStringList &names)
{
    // Missing parent folders are made too, and a folder that exists already is accepted, so a test
    // can fill a subfolder first and its parent later.
    QDir().mkpath(folder);
    // QFile::copy does not overwrite, so a name given twice for one folder fails here. All copies
    // hold the same pixels, which lets a test compare the tables of two frames with each other.
    for (const QString &name : names)
        QVERIFY(QFile::copy(data("g1_rings.edf"), folder + QLatin1Char('/') + name));
}

// Empty parts are dropped, so the newline that ends the file adds no entry to the list.
QStringList lines(const QString &path)
{
    return QString::fromStdString(ombrix::test::readBytes(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Text that is not valid JSON gives an empty object, whose numbers read as 0. A test therefore
// checks at least one count that must not be 0.
QJsonObject summary(const QString &path)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(ombrix::test::readBytes(path))).object();
}

// The options shared by most runs. Callers append theirs with <<, so an option repeated there
// comes later on the command line, as --bins 50 does after the 40 given here.
QStringList base(const QString &outDir)
{
    return {QStringLiteral("--poni"),    data("g1.poni"), QStringLiteral("--bins"), QStringLiteral("40"),
            QStringLiteral("--out-dir"), outDir};
}

} // namespace

// Two kinds of test share this class: some call the parsing and ordering functions directly, the
// others run the whole tool through runTool and look at its status, its messages and the files it
// wrote. Nothing is shared between the tests: each one that needs files makes its own temporary
// folder, which is deleted when the function returns. Qt Test runs a slot once for each row of the
// slot with the same name and the ending _data.
class TestIntegrateBatch : public QObject
{
    Q_OBJECT

private slots:
    // In every row the first text must sort before the second.
    void naturalOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // By bytes f10 would come first, since '1' is less than '9'; by value 9 is less than 10.
        QTest::newRow("numbers by value") << "f9.edf"
                                          << "f10.edf";
        QTest::newRow("leading zeros") << "f007"
                                       << "f8";
        // 01 and 1 have the same value, so the bytes break the tie, '0' before '1'. Without a
        // tie-break neither would be less and their order would be left open.
        QTest::newRow("equal values by bytes") << "f01"
                                               << "f1";
        QTest::newRow("prefix first") << "run"
                                      << "run2";
        // The folder decides before the number in the file name is looked at, although f2 is
        // greater than f1.
        QTest::newRow("folders before names") << "a/f2"
                                              << "b/f1";
        // The second number is beyond the 64-bit limit of about 1.8e19, so digit runs cannot be
        // compared by turning them into 64-bit integers.
        QTest::newRow("long runs") << "f99999999999999999999"
                                   << "f100000000000000000000";
    }
    void naturalOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Sorting needs a strict order: if a is before b then b is not before a, and no text is
        // before itself.
        QVERIFY(naturalLess(a.toStdString(), b.toStdString()));
        QVERIFY(!naturalLess(b.toStdString(), a.toStdString()));
        QVERIFY(!naturalLess(a.toStdString(), a.toStdString()));
    }

    // Every frame in exactly one share, shares consecutive and within one frame of each other's size.
    void shardsCoverTheFramesOnce()
    {
        // The sizes include no frames at all, fewer frames than shares (1 frame in 64 shares
        // leaves 63 of them empty), exact multiples such as 200 in 4, and divisions with a
        // remainder.
        for (std::size_t frames : {0, 1, 7, 200, 1001})
            for (std::size_t count : {1, 3, 4, 64}) {
                std::size_t next = 0;
                for (std::size_t k = 0; k < count; ++k) {
                    // The share index counts from 0 and the range is half open: `last` is the
                    // first frame of the next share.
                    const auto [first, last] = shardRange(frames, {k, count});
                    // Each share starts where the one before it ended. With the start at 0 and the
                    // final check that the last share ends at `frames`, this rules out gaps and
                    // overlaps.
                    QCOMPARE(first, next);
                    // 7 frames in 3 shares give sizes of 2 or 3, as 7 / 3 is 2. The numbers are
                    // unsigned, so a range that ran backwards would wrap to a huge size and fail
                    // the upper bound.
                    QVERIFY(last - first <= frames / count + 1 && last - first >= frames / count);
                    next = last;
                }
                QCOMPARE(next, frames);
            }
        // Shares are written counting from 1, so 0/4 is as wrong as 5/4. A missing count and text
        // after the count are refused as well.
        QVERIFY(!parseShard("0/4") && !parseShard("5/4") && !parseShard("1/") && !parseShard("1/4x"));
        // The text counts from 1 and the index from 0, so share 4 of 4 has index 3.
        QCOMPARE(parseShard("4/4")->index, std::size_t(3));
    }

    void fileListAndSettingsText()
    {
        // One text for several rules: a # line and an empty line are dropped, the carriage return
        // of a Windows line end is cut off, a leading space stays part of the name, and a last
        // line without newline still counts.
        const auto list = parseFileList("# frames\na.edf\r\n\n b c.edf\nlast");
        QCOMPARE(std::get<std::vector<std::string>>(list), (std::vector<std::string>{"a.edf", " b c.edf", "last"}));
        // The length 5 is given because the text holds a zero byte; without it the string would
        // end after "a\n" and the error would not be reached.
        QVERIFY(std::holds_alternative<std::string>(parseFileList(std::string("a\n\0b\n", 5))));

        // Settings become command line arguments in file order. A relative path is joined to the
        // base folder and an absolute one is kept, "1  5" becomes two arguments despite the double
        // space, and a switch set to true gives just its name.
        const auto args = settingsArguments("# run\n poni = g.poni\nradial = 1  5\nno-solid-angle = true\n"
                                            "dark=/abs/d.edf\nunits = q\n",
                                            "/base");
        QCOMPARE(std::get<std::vector<std::string>>(args),
                 (std::vector<std::string>{"--poni", "/base/g.poni", "--radial", "1", "5", "--no-solid-angle", "--dark",
                                           "/abs/d.edf", "--units", "q"}));
        // One fault each: no equals sign, an unknown key, one value where two are needed, a switch
        // set to something other than true, and an empty value.
        for (const char *bad : {"poni g.poni", "colour = red", "radial = 1", "no-solid-angle = yes", "bins ="}) {
            const auto error = settingsArguments(bad, "/base");
            QVERIFY2(std::holds_alternative<std::string>(error), bad);
            QVERIFY(std::get<std::string>(error).starts_with("line 1: "));
        }
    }

    // Lists first, then the arguments; a folder by name in number order, a pattern likewise.
    void framesInStableOrder()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in"));
        // f10 is made before f9, so neither the order of creation nor the order by bytes gives the
        // expected list.
        makeFrames(in + QStringLiteral("/a"), {QStringLiteral("f10.edf"), QStringLiteral("f9.edf")});
        makeFrames(in + QStringLiteral("/b"), {QStringLiteral("g2.edf"), QStringLiteral("g1.edf")});
        // A file that is not an image lies in the folder given by name; it must not appear among
        // the frames.
        QFile(in + QStringLiteral("/b/notes.txt")).open(QIODevice::WriteOnly);
        makeFrames(in, {QStringLiteral("z.edf")});
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((in + QStringLiteral("/z.edf\n")).toUtf8());
        // Closing writes the buffered text to disk before the tool reads the list.
        file.close();
        const QString out = dir.filePath(QStringLiteral("out"));
        // QProcess starts no shell, so the pattern reaches the tool as it stands and the tool has
        // to expand it.
        const Run run = runTool(base(out) << QStringLiteral("--files-from") << list << in + QStringLiteral("/b")
                                          << in + QStringLiteral("/a/f*.edf"));
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QStringList expected;
        // z.edf comes from the list, g1 and g2 from the folder, f9 and f10 from the pattern.
        for (const char *name : {"/z.edf", "/b/g1.edf", "/b/g2.edf", "/a/f9.edf", "/a/f10.edf"})
            expected << QFileInfo(in + QString::fromLatin1(name)).absoluteFilePath();
        QCOMPARE(lines(out + QStringLiteral("/ombrix-frames.txt")), expected);
        QVERIFY(QFile::exists(out + QStringLiteral("/g2.dat")) && QFile::exists(out + QStringLiteral("/f10.dat")));
    }

    // A settings file stands for its options: the same tables, and its record reads back to the same run.
    void settingsFileGivesTheSameRun()
    {
        QTemporaryDir dir;
        makeFrames(dir.path(), {QStringLiteral("f1.edf")});
        // The geometry file lies beside the settings file, which names it without a folder, so the
        // run succeeds if the name is looked up from the settings file's own folder.
        QVERIFY(QFile::copy(data("g1.poni"), dir.filePath(QStringLiteral("g.poni"))));
        QFile conf(dir.filePath(QStringLiteral("run.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("poni = g.poni\nbins = 40\npolarization = 0.9\nradial = 2 60\n");
        conf.close();
        const QString frame = dir.filePath(QStringLiteral("f1.edf"));
        const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b")),
                      c = dir.filePath(QStringLiteral("c"));
        // Three runs follow: `a` from the settings file, `b` from the same options written out,
        // and `c` from the record that run `a` left in its output folder.
        QCOMPARE(runTool({QStringLiteral("--settings"), conf.fileName(), QStringLiteral("--out-dir"), a, frame}).status,
                 0);
        QCOMPARE(runTool(base(b) << QStringLiteral("--polarization") << QStringLiteral("0.9")
                                 << QStringLiteral("--radial") << QStringLiteral("2") << QStringLiteral("60") << frame)
                     .status,
                 0);
        QCOMPARE(runTool({QStringLiteral("--settings"), a + QStringLiteral("/ombrix-settings.conf"),
                          QStringLiteral("--out-dir"), c, frame})
                     .status,
                 0);
        const std::string table = ombrix::test::readBytes(a + QStringLiteral("/f1.dat"));
        // Guards the comparisons below: two empty results would otherwise count as equal.
        QVERIFY(!table.empty());
        QCOMPARE(ombrix::test::readBytes(c + QStringLiteral("/f1.dat")), table);
        // The header names the geometry file by the path given; the numbers must agree.
        const auto numbers = [](const std::string &t) { return t.substr(t.find("\n# columns")); };
        // Run `b` reads the geometry from the data folder and run `a` from the copy, so their
        // headers differ; the text is compared from the "# columns" line on.
        QCOMPARE(numbers(ombrix::test::readBytes(b + QStringLiteral("/f1.dat"))), numbers(table));

        // Later options override the file's.
        QCOMPARE(runTool({QStringLiteral("--settings"), conf.fileName(), QStringLiteral("--bins"), QStringLiteral("30"),
                          QStringLiteral("-o"), QStringLiteral("-"), frame})
                     .status,
                 0);
    }

    // Tables are resumed only under the settings that made them.
    void resumeSkipsCompleteTablesAndForceRedoes()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in")), out = dir.filePath(QStringLiteral("out"));
        makeFrames(in, {QStringLiteral("f1.edf"), QStringLiteral("f2.edf"), QStringLiteral("f3.edf")});
        QCOMPARE(runTool(base(out) << in).status, 0);
        const QString kept = out + QStringLiteral("/f1.dat"), redone = out + QStringLiteral("/f2.dat");
        // With one table gone, the next run has exactly one frame to do.
        QFile::remove(redone);
        QFile marked(kept);
        // A table that is written again loses this extra line, so the line tells a skipped table
        // from one that was made anew with the same numbers.
        QVERIFY(marked.open(QIODevice::Append));
        marked.write("# marker\n");
        marked.close();
        Run run = runTool(base(out) << in);
        QCOMPARE(run.status, 0);
        // f2 is done again; f1 and f3 still have their tables and are skipped.
        QVERIFY2(run.out.contains(QStringLiteral("3 frames: 1 done, 2 skipped, 0 failed")), qPrintable(run.out));
        QVERIFY(QFile::exists(redone));
        QVERIFY(ombrix::test::readBytes(kept).ends_with("# marker\n"));

        // The later --bins 50 replaces the 40 from base, so the folder now holds tables made with
        // other settings. The run must stop with status 2 and not mix the two.
        run = runTool(base(out) << QStringLiteral("--bins") << QStringLiteral("50") << in);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(QStringLiteral("other settings")), qPrintable(run.err));
        run = runTool(base(out) << QStringLiteral("--bins") << QStringLiteral("50") << QStringLiteral("--force") << in);
        QCOMPARE(run.status, 0);
        // The marker is gone, so --force wrote f1 again although its table was complete.
        QVERIFY(!ombrix::test::readBytes(kept).ends_with("# marker\n"));
        QCOMPARE(summary(out + QStringLiteral("/ombrix-summary-1-of-1.json"))[QStringLiteral("done")].toInt(), 3);
    }

    // Shares from --shard and from a Slurm array's variables give each frame's table exactly once.
    void shardsFromOptionOrSlurm_data()
    {
        QTest::addColumn<QStringList>("task1");
        QTest::addColumn<QStringList>("task1Environment");
        QTest::addColumn<QStringList>("task2Environment");
        // No second argument list is needed: the test turns 1/2 into 2/2 for the second task.
        QTest::newRow("--shard") << QStringList{QStringLiteral("--shard"), QStringLiteral("1/2")} << QStringList()
                                 << QStringList();
        // The step variable is left out, so it has to count as 1: task 1 is at (1 - 0) / 1 = 1,
        // the second of two shares.
        QTest::newRow("array 0-1") << QStringList()
                                   << QStringList{QStringLiteral("SLURM_ARRAY_TASK_ID=0"),
                                                  QStringLiteral("SLURM_ARRAY_TASK_COUNT=2"),
                                                  QStringLiteral("SLURM_ARRAY_TASK_MIN=0")}
                                   << QStringList{QStringLiteral("SLURM_ARRAY_TASK_ID=1"),
                                                  QStringLiteral("SLURM_ARRAY_TASK_COUNT=2"),
                                                  QStringLiteral("SLURM_ARRAY_TASK_MIN=0")};
        // Task numbers with a step: task 7 is at (7 - 5) / 2 = 1, the second share. Without the
        // step its position would be 2, beyond the count of 2.
        QTest::newRow("array 5-7:2")
            << QStringList()
            << QStringList{QStringLiteral("SLURM_ARRAY_TASK_ID=5"), QStringLiteral("SLURM_ARRAY_TASK_COUNT=2"),
                           QStringLiteral("SLURM_ARRAY_TASK_MIN=5"), QStringLiteral("SLURM_ARRAY_TASK_STEP=2")}
            << QStringList{QStringLiteral("SLURM_ARRAY_TASK_ID=7"), QStringLiteral("SLURM_ARRAY_TASK_COUNT=2"),
                           QStringLiteral("SLURM_ARRAY_TASK_MIN=5"), QStringLiteral("SLURM_ARRAY_TASK_STEP=2")};
    }
    void shardsFromOptionOrSlurm()
    {
        QFETCH(QStringList, task1);
        QFETCH(QStringList, task1Environment);
        QFETCH(QStringList, task2Environment);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in")), out = dir.filePath(QStringLiteral("out"));
        makeFrames(in, {QStringLiteral("f1.edf"), QStringLiteral("f2.edf"), QStringLiteral("f3.edf"),
                        QStringLiteral("f4.edf"), QStringLiteral("f5.edf")});
        QCOMPARE(runTool(base(out) << task1 << in, task1Environment).status, 0);
        // Five frames do not divide by two: the first share takes two frames and the second three.
        // entryList returns the names sorted, so they can be compared as a list.
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.dat")}),
                 (QStringList{QStringLiteral("f1.dat"), QStringLiteral("f2.dat")}));
        const QStringList task2 = task1.isEmpty() ? QStringList() : QStringList{task1[0], QStringLiteral("2/2")};
        const Run run = runTool(base(out) << task2 << in, task2Environment);
        QCOMPARE(run.status, 0);
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.dat")}).size(), 5);
        // The share is part of the summary's file name, so tasks writing into one folder keep
        // separate summaries.
        const QJsonObject second = summary(out + QStringLiteral("/ombrix-summary-2-of-2.json"));
        // Nothing skipped means that the second task did not even count the two frames whose
        // tables the first had made.
        QCOMPARE(second[QStringLiteral("done")].toInt(), 3);
        QCOMPARE(second[QStringLiteral("skipped")].toInt(), 0);
    }

    // A frame that cannot be read, is cut short or has another shape fails alone: status 1, one line on the
    // standard error, the reason in the summary; the frames after it are read whole.
    void failedFramesAreSummarised()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in")), out = dir.filePath(QStringLiteral("out"));
        // The names put good and bad frames in turn: f1, f3 and f6 are good, f2 is plain text, f4
        // has another shape and f5 is cut short.
        makeFrames(in, {QStringLiteral("f1.edf"), QStringLiteral("f3.edf"), QStringLiteral("f6.edf")});
        QFile broken(in + QStringLiteral("/f2.edf"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
        broken.close();
        QVERIFY(QFile::copy(data("g3_rings.edf"), in + QStringLiteral("/f4.edf")));
        QVERIFY(QFile::copy(data("g1_rings.edf"), in + QStringLiteral("/f5.edf")));
        // Four bytes off the end leave the header whole but the pixel data short, so the fault
        // shows when the pixels are read.
        QVERIFY(QFile::resize(in + QStringLiteral("/f5.edf"), QFileInfo(in + QStringLiteral("/f5.edf")).size() - 4));
        const Run run = runTool(base(out) << QStringLiteral("--mask") << data("g1_mask.npy") << in);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("f2.edf: ")), qPrintable(run.err));
        QCOMPARE(run.err.count(QStringLiteral("f5.edf: ")), 1);
        QVERIFY2(run.err.contains(QStringLiteral("f5.edf: the EDF file is truncated")), qPrintable(run.err));
        for (const char *made : {"/f1.dat", "/f3.dat", "/f6.dat"})
            QVERIFY(QFile::exists(out + QLatin1String(made)));
        QVERIFY(!QFile::exists(out + QStringLiteral("/f5.dat")));
        // f1 and f6 are copies of one image, so their tables agree after the first line. f6
        // follows the truncated f5, so pixels left over from that frame would show here.
        QCOMPARE(lines(out + QStringLiteral("/f6.dat")).mid(1), lines(out + QStringLiteral("/f1.dat")).mid(1));
        const QJsonObject s = summary(out + QStringLiteral("/ombrix-summary-1-of-1.json"));
        QCOMPARE(s[QStringLiteral("done")].toInt(), 3);
        const QJsonArray failed = s[QStringLiteral("failed")].toArray();
        // The failures are listed in frame order: f2, f4, f5. Entry 1 is therefore the frame with
        // the other shape.
        QCOMPARE(failed.size(), 3);
        QVERIFY(failed[0].toObject()[QStringLiteral("frame")].toString().endsWith(QStringLiteral("f2.edf")));
        QVERIFY(failed[1].toObject()[QStringLiteral("reason")].toString().contains(QStringLiteral("shape")));
        QVERIFY(failed[2].toObject()[QStringLiteral("frame")].toString().endsWith(QStringLiteral("f5.edf")));
        QVERIFY(failed[2].toObject()[QStringLiteral("reason")].toString().contains(QStringLiteral("truncated")));
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("environment");
        // The text that the single error line must contain.
        QTest::addColumn<QString>("named");
        QTest::newRow("shard out of range") << QStringList{QStringLiteral("--shard"), QStringLiteral("3/2")}
                                            << QStringList() << QStringLiteral("--shard");
        // Task 4 with a minimum of 0 is at position 4, while a count of 4 ends at position 3.
        QTest::newRow("array task beyond its count")
            << QStringList()
            << QStringList{QStringLiteral("SLURM_ARRAY_TASK_ID=4"), QStringLiteral("SLURM_ARRAY_TASK_COUNT=4"),
                           QStringLiteral("SLURM_ARRAY_TASK_MIN=0")}
            << QStringLiteral("SLURM_ARRAY_TASK_ID");
        // BADCONF here and IN/ in the rows below are placeholders. The temporary folder is made in
        // the test itself, after the rows, and the real paths are put in there.
        QTest::newRow("unknown settings key") << QStringList{QStringLiteral("--settings"), QStringLiteral("BADCONF")}
                                              << QStringList() << QStringLiteral("line 2: unknown key");
        QTest::newRow("missing list") << QStringList{QStringLiteral("--files-from"), QStringLiteral("/nonexistent")}
                                      << QStringList() << QStringLiteral("/nonexistent");
        QTest::newRow("pattern without match")
            << QStringList{QStringLiteral("IN/*.cbf")} << QStringList() << QStringLiteral("no file matches");
        // Both frames would write out/f1.dat, one over the other, so the run is refused.
        QTest::newRow("two frames, one table")
            << QStringList{QStringLiteral("IN/f1.edf"), QStringLiteral("IN/s/f1.edf")} << QStringList()
            << QStringLiteral("same name");
    }
    void badOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, environment);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in"));
        makeFrames(in, {QStringLiteral("f1.edf")});
        makeFrames(in + QStringLiteral("/s"), {QStringLiteral("f1.edf")});
        QFile conf(dir.filePath(QStringLiteral("bad.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("bins = 40\ncolour = red\n");
        conf.close();
        args.replaceInStrings(QStringLiteral("BADCONF"), conf.fileName());
        args.replaceInStrings(QStringLiteral("IN/"), in + QLatin1Char('/'));
        // Rows that name no frame get a good one, so that the option under test is the one thing
        // wrong with the command.
        if (!args.join(QString()).contains(in))
            args << in + QStringLiteral("/f1.edf");
        const Run run = runTool(base(dir.filePath(QStringLiteral("out"))) << args, environment);
        QCOMPARE(run.status, 2);
        const QStringList errors = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line per mistake: a second message or a usage text would fail this.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(named), qPrintable(errors[0]));
        // The options are refused before the first table is written.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/f1.dat"))));
    }
};

// Gives a main function with a QCoreApplication and no GUI, so the tests run without a display.
// The moc file is included after it because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same file.
QTEST_GUILESS_MAIN(TestIntegrateBatch)
#include "tst_integratebatch.moc"
