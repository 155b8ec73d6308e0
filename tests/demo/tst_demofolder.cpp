// The demo's folders: frames appear whole, the disk stays bounded without deleting a frame the server has not
// processed, and a folder the demo did not make is never emptied.
#include "demosetup.h"
#include "framefolder.h"

#include <fstream>

#include <QTemporaryDir>
#include <QTest>

using namespace ombrix::demo;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders too, so a test can name a nested output such as
// processed/waxs_000002.dat directly. The tests look only at the names and existence of these
// files, so the one-byte content is arbitrary.
void touch(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Lists one level only and skips subfolders, so a "processed" folder beside the frames does not
// count as a frame.
std::vector<std::string> namesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets the tests compare against literal
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Each test works in its own QTemporaryDir, which is removed even when a failed check returns
// early, so the tests share no state and can run in any order.
class TestDemoFolder : public QObject
{
    Q_OBJECT
private slots:
    void publish_writesWholeFramesUnderTheirNames()
    {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        fs::create_directories(root / "saxs");
        fs::create_directories(root / "stage");
        FrameFolder folder(root / "saxs", root / "stage", "saxs", 5);
        // An empty string means success, otherwise publish returns the error text. The number is
        // padded to six digits: 7 becomes saxs_000007.edf.
        QCOMPARE(folder.publish(7, "frame bytes"), std::string());
        QCOMPARE(namesIn(root / "saxs"), std::vector<std::string>{"saxs_000007.edf"});
        QVERIFY(namesIn(root / "stage").empty());
        std::ifstream in(root / "saxs" / "saxs_000007.edf");
        std::string content;
        std::getline(in, content);
        QCOMPARE(content, std::string("frame bytes"));

        // Without its staging folder publish must fail, and frame 8 must not show up among the
        // frames, not even partly written.
        fs::remove_all(root / "stage");
        QVERIFY(folder.publish(8, "x").find("cannot create") != std::string::npos);
        QCOMPARE(namesIn(root / "saxs").size(), std::size_t(1));
    }

    // Which files tell that the server processed a frame: outputs in the folder or one level below it.
    void newestProcessed_readsTheServersOutputs_data()
    {
        QTest::addColumn<QString>("files"); // separated by ","
        QTest::addColumn<int>("expected");  // -1: none
        QTest::newRow("nothing") << QStringLiteral("") << -1;
        QTest::newRow("frames are not outputs") << QStringLiteral("saxs_000001.edf,saxs_000002.edf") << -1;
        QTest::newRow("output in a subfolder") << QStringLiteral("processed/saxs_000002.dat") << 2;
        QTest::newRow("output beside the frames") << QStringLiteral("saxs_000004.dat") << 4;
        // Text after the number marks an output even if the file ends in .edf, so 3 is found here
        // and beats 1.
        QTest::newRow("suffixed outputs") << QStringLiteral("out/saxs_000003_cake.edf,saxs_000001.edf.dat") << 3;
        // The highest number wins, not the latest write: 9 is created before 3.
        QTest::newRow("newest wins") << QStringLiteral("p/saxs_000009.dat,p/saxs_000003.dat") << 9;
        // Rejected in turn for the wrong prefix, seven digits, five digits and no frame number.
        QTest::newRow("other kinds and names")
            << QStringLiteral("p/waxs_000009.dat,p/saxs_0000091.dat,p/saxs_00009.dat,allfiles.out") << -1;
        QTest::newRow("two levels down") << QStringLiteral("p/q/saxs_000005.dat") << -1;
    }
    void newestProcessed_readsTheServersOutputs()
    {
        QFETCH(QString, files);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        fs::create_directories(root / "saxs");
        for (const QString &file : files.split(QLatin1Char(','), Qt::SkipEmptyParts))
            touch(root / "saxs" / file.toStdString());
        const FrameFolder folder(root / "saxs", root, "saxs", 5);
        const std::optional<std::size_t> newest = folder.newestProcessed();
        // -1 can stand for "none" because frame numbers are unsigned.
        QCOMPARE(newest ? int(*newest) : -1, expected);
    }

    // At most `keep` frames: the oldest goes (with its outputs) only once the server has processed it, and
    // until then no new frame is written.
    void makeRoom_deletesOnlyProcessedFrames()
    {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const fs::path frames = root / "waxs";
        fs::create_directories(frames);
        FrameFolder folder(frames, root, "waxs", 3);
        // Same order as in a run: ask for room, then publish. The third call sees two frames,
        // still below the limit of 3.
        for (std::size_t i = 1; i <= 3; ++i) {
            QVERIFY(folder.makeRoom());
            QCOMPARE(folder.publish(i, "x"), std::string());
        }
        // Three frames and no output yet: the call reports no room and deletes nothing.
        QVERIFY(!folder.makeRoom());
        QCOMPARE(namesIn(frames).size(), std::size_t(3));

        // Frame 1 was skipped by the server (no output), frame 2 processed: both are done.
        touch(frames / "processed" / "waxs_000002.dat");
        touch(frames / "processed" / "waxs_000001_cake.edf");
        // The newest output is 2, so frame 1 may go, together with its _cake file. Two frames
        // stay, leaving room for exactly one more.
        QVERIFY(folder.makeRoom());
        QCOMPARE(namesIn(frames), (std::vector<std::string>{"waxs_000002.edf", "waxs_000003.edf"}));
        QCOMPARE(namesIn(frames / "processed"), std::vector<std::string>{"waxs_000002.dat"});

        QCOMPARE(folder.publish(4, "x"), std::string());
        QVERIFY(folder.makeRoom()); // frame 2 goes with its output
        QCOMPARE(namesIn(frames), (std::vector<std::string>{"waxs_000003.edf", "waxs_000004.edf"}));
        QVERIFY(namesIn(frames / "processed").empty());
        QCOMPARE(folder.publish(5, "x"), std::string());
        // Frames 3, 4 and 5 are present, and the output of frame 2 went with its frame, so nothing
        // shows that frame 3 is done.
        QVERIFY(!folder.makeRoom()); // frame 3 is not processed yet
        QCOMPARE(namesIn(frames).size(), std::size_t(3));
    }

    void prepare_refusesAFolderItDidNotMake()
    {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        touch(root / "thesis.tex");
        // A stranger's file in a folder name the demo itself uses must survive as well.
        touch(root / "saxs" / "mine.edf");
        const DemoLayout layout(root);
        QVERIFY(prepareDemoFolder(layout).find("not empty") != std::string::npos);
        QVERIFY(fs::exists(root / "thesis.tex"));
        QVERIFY(fs::exists(root / "saxs" / "mine.edf"));
        // A refused folder must not gain the marker that a prepared one carries.
        QVERIFY(!fs::exists(layout.marker));
    }

    void prepare_makesANewFolderAndEmptiesItsOwnOnTheNextRun()
    {
        QTemporaryDir dir;
        // Neither "new" nor "demo" exists yet, so both levels have to be created.
        const DemoLayout layout(fs::path(dir.path().toStdString()) / "new" / "demo");
        QCOMPARE(prepareDemoFolder(layout), std::string());
        QVERIFY(fs::is_directory(layout.saxsFrames) && fs::is_directory(layout.waxsFrames));
        QVERIFY(fs::exists(layout.marker));

        // Leftovers of an earlier run: a frame, an output in a subfolder, a half-written staging
        // file and the per-user settings.
        touch(layout.saxsFrames / "saxs_000001.edf");
        touch(layout.waxsFrames / "processed" / "waxs_000001.dat");
        touch(layout.staging / "waxs_000002.edf.part");
        touch(layout.dir / "config" / "Marvek" / "ombrix.conf");
        QCOMPARE(prepareDemoFolder(layout), std::string());
        // is_empty also counts subfolders, so "processed" itself has to go, not just the files in
        // it. The settings under "config" are kept.
        QVERIFY(fs::is_empty(layout.saxsFrames) && fs::is_empty(layout.waxsFrames) && fs::is_empty(layout.staging));
        QVERIFY(fs::exists(layout.dir / "config" / "Marvek" / "ombrix.conf"));

        QCOMPARE(prepareDemoFolder(DemoLayout(fs::path(dir.path().toStdString()) / "empty")), std::string());
    }
};

// No application object is created; these tests need only the file system, not an event loop.
QTEST_APPLESS_MAIN(TestDemoFolder)
#include "tst_demofolder.moc"
