// The real server against hostile files and paths: FIFOs where files are expected, frames truncated while
// read, links planted among the outputs, files it did not write, odd frame names, new content under an old
// name, an output folder that vanishes, and files whose content must not reach a client.
#include "hostile.h"

#include <atomic>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QTemporaryDir>

using namespace hostile;
namespace fs = std::filesystem;

namespace {

// The text with the first mention of a file name cut out, so errors about different files compare equal.
std::string withoutName(const std::string &text, const std::string &name)
{
    const auto at = text.find(name);
    // A text that doesn't hold the name comes back whole, so two errors then compare equal only if
    // their full texts match.
    if (at == std::string::npos)
        return text;
    std::string cut = text.substr(0, at);
    // Copies everything after the name up to the end of the text. With "real.poni" cut, "file
    // real.poni is bad" becomes "file  is bad", with both spaces kept.
    cut.append(text, at + name.size());
    return cut;
}

} // namespace

// Each slot builds its own temporary folder, server process and clients, so no slot depends on
// another. Within a slot the folder is declared before the server: destruction runs in reverse, so
// the server is killed before its files are removed.
class TestHostileFiles : public QObject
{
    Q_OBJECT
private slots:
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer ever comes
    // here. A server that opened one of these paths plainly would hang, so each setting that takes
    // a path must give an error instead.
    void fifosAreRefusedWithoutBlocking()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data"), fifo = str(dir.filePath(QStringLiteral("pipe")));
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        // Two connections: the first provokes the errors, the second shows that the server still
        // answers others meanwhile.
        RawClient client(server.port()), bystander(server.port());
        struct Case
        {
            const char *name;
            Json changes;
        };
        // Each row points one path setting at the same FIFO. Some rows also set a second value,
        // such as bkgCoef or the detector, so a row's settings belong together.
        const Case cases[] = {
            {"geometry", {{"poni", fifo}}},
            {"mask", {{"maskFile", fifo}}},
            {"background", {{"bkgCoef", 1.0}, {"backgroundFiles", {fifo}}}},
            {"spline", {{"detector", "Frelon"}, {"spline", fifo}}},
            {"dark", {{"detector", "Frelon"}, {"darkSample", {fifo}}}},
            {"flood", {{"detector", "Frelon"}, {"flood", fifo}}},
        };
        for (const Case &c : cases) {
            // Exactly one error is expected: none would mean the FIFO was accepted, and more would
            // mean one bad path is reported repeatedly.
            const auto errors = errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, c.changes));
            QVERIFY2(errors.size() == 1 && mentions(errors, "cannot be read"),
                     (c.name + (": " + joined(errors))).c_str());
            // state() gives an empty object when no reply arrives in time, so this fails if the
            // case just run left the server stuck.
            QVERIFY2(!bystander.state().empty(), c.name);
        }
    }

    void frameSwappedForAFifoIsSkipped()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data");
        ServerProcess server(configArguments(dir, {}, 300));
        QVERIFY(server.started());
        RawClient client(server.port());
        // The job starts on the folder before any frame is there, so both names below are found by
        // the running job and not by the request itself.
        QVERIFY(errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder)).empty());
        jobtest::writeFrame(folder + "/a.edf", jobtest::frame(1.0));
        // Replaced by a FIFO while it settles: the server sees a FIFO where it expected the frame.
        QCOMPARE(::mkfifo((folder + "/.pipe").c_str(), 0600), 0);
        // The FIFO is made under another name because mkfifo fails on an existing one. The rename
        // then replaces the frame in a single step, so a.edf is never missing in between.
        fs::rename(folder + "/.pipe", folder + "/a.edf");
        // An ordinary frame that comes after the FIFO: it can be processed only if the job got
        // past a.edf.
        jobtest::writeFrame(folder + "/b.edf", jobtest::frame(2.0));
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 1; }));
        // A thread still blocked on the FIFO could keep the process from ending, so the clean end
        // is part of the check.
        QVERIFY(endsOnSigterm(server));
    }

    void frameTruncatedWhileReadIsNoCrash()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data"), path = folder + "/big.edf";
        // A sparse 64 MiB frame whose end keeps vanishing and coming back while the server reads it.
        std::string header = "{\nHeaderID = EH:000001:000000:000000 ;\nByteOrder = LowByteFirst ;\n"
                             "DataType = FloatValue ;\nDim_1 = 4096 ;\nDim_2 = 4096 ;\nSize = 67108864 ;\n";
        // The padding to 510 bytes plus the closing "}\n" makes a header of exactly 512 bytes,
        // after which the pixels begin.
        header.resize(510, ' ');
        header += "}\n";
        // 4096 x 4096 pixels of 4 bytes are 67108864 bytes, the Size in the header, so the full
        // file has 67109376 bytes.
        const off_t full = off_t(header.size()) + (off_t(64) << 20);
        jobtest::writeBytes(path, header);
        // Growing a file with truncate fills the new part with zeros that need no disk blocks
        // where the file system supports holes.
        QCOMPARE(::truncate(path.c_str(), full), 0);
        ServerProcess server(configArguments(dir, {}, 50));
        QVERIFY(server.started());
        RawClient client(server.port());
        QVERIFY(errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder)).empty());
        // Written by this thread and read by the truncating one, so it must be atomic.
        std::atomic<bool> stop{false};
        std::thread truncating([&] {
            while (!stop) {
                // Each complete burst ends at full size, so the file rests unchanged for 60 ms
                // between bursts and the server has a chance to begin reading it.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                // Shrinking to the bare header takes away all the pixels at once. A plain read
                // then comes up short, and access through a memory mapping raises SIGBUS, which
                // kills a process that doesn't handle it. Testing stop in here also keeps the join
                // below from waiting for a whole burst.
                for (int i = 0; i < 200 && !stop; ++i) {
                    (void)::truncate(path.c_str(), off_t(header.size()));
                    (void)::truncate(path.c_str(), full);
                }
            }
        });
        QTest::qWait(3000);
        stop = true;
        // The join has to come before the next check: a failing check returns from the slot, and
        // destroying a thread that is still joinable ends the test program.
        truncating.join();
        // A server killed by a signal would no longer be in the Running state.
        QCOMPARE(server.process().state(), QProcess::Running);
        QVERIFY(!client.state().empty());
        QVERIFY(endsOnSigterm(server));
    }

    void outputsNeverFollowLinks()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data"), outside = makeFolder(dir, "outside");
        const std::string secret = outside + "/secret.txt";
        jobtest::writeBytes(secret, "keep");
        jobtest::writeFrame(folder + "/f1.edf", jobtest::frame(1.0), {}, 10);
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        // A link planted under the temporary name a pattern once took.
        const std::string pid = std::to_string(server.process().processId());
        // The name contains the server's process id, so the link can be planted only once the
        // server has started. It is in place before the run is requested.
        fs::create_symlink(secret, folder + "/.f1.dat." + pid + ".tmp");
        RawClient client(server.port());
        QVERIFY(
            errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, {{"subdir", "out"}})).empty());
        // Waiting for the first frame makes sure that the subfolder exists and is in use before it
        // is swapped.
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 1; }));
        // The checked subfolder swapped for a link to a place outside after the first frame.
        fs::rename(folder + "/out", folder + "/out.old");
        // The directory the job was using is now out.old, and its old name leads outside. A server
        // that looked up the path again for each output would write f2.dat through the link.
        fs::create_directory_symlink(outside, folder + "/out");
        jobtest::writeFrame(folder + "/f2.edf", jobtest::frame(2.0));
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 2; }));
        // The second pattern must land in the renamed directory, so the job has to stay with the
        // directory it opened, whatever its name now leads to.
        QVERIFY(fs::exists(folder + "/out.old/f2.dat"));
        QCOMPARE(jobtest::readAll(secret), std::string("keep"));
        // The only entry outside is still secret.txt. The 1L matches the signed type that
        // std::distance returns on 64-bit Linux, since QCOMPARE wants both sides of one type.
        QCOMPARE(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1L);
    }

    // An empty "existing" means that nothing is planted beforehand. The row name matters too: one
    // ending in "over a link" makes the test plant a symbolic link instead of a regular file.
    void onlyOwnOutputsAreReplaced_data()
    {
        QTest::addColumn<QString>("existing"); // a file already in the data folder
        QTest::addColumn<QString>("frame");    // a frame already in the data folder
        QTest::addColumn<QByteArray>("changes");
        QTest::addColumn<bool>("refused");
        QTest::newRow("table over a geometry file")
            << "calib.poni"
            << "f1.edf" << QByteArray(R"({"multicolumnName": "calib.poni"})") << true;
        // Nothing exists beforehand in this row: the table and the pattern of f1.edf would both be
        // f1.dat, so the two outputs collide with each other.
        QTest::newRow("table named as a pattern") << ""
                                                  << "f1.edf" << QByteArray(R"({"multicolumnName": "f1.dat"})") << true;
        QTest::newRow("pattern over notes") << "notes.txt"
                                            << "notes.edf" << QByteArray(R"({"ext": "txt"})") << true;
        QTest::newRow("pattern over a link") << "f1.dat"
                                             << "f1.edf" << QByteArray(R"({"ext": "dat"})") << true;
        // The pattern of f1.edf is f1.txt, which doesn't touch notes.txt. A foreign file in the
        // folder is no reason to refuse as long as no output takes its name.
        QTest::newRow("other names") << "notes.txt"
                                     << "f1.edf" << QByteArray(R"({"ext": "txt"})") << false;
        QTest::newRow("NeXus file over notes") << "f1_integrated.h5"
                                               << "f1.edf" << QByteArray(R"({"ext": "h5"})") << true;
        QTest::newRow("NeXus file over a link") << "f1_integrated.nxs"
                                                << "f1.edf" << QByteArray(R"({"ext": "nxs"})") << true;
        // With no file in the way the run is accepted, and the test then repeats it over the NeXus
        // file it has just written.
        QTest::newRow("own NeXus file") << ""
                                        << "f1.edf" << QByteArray(R"({"ext": "h5"})") << false;
    }
    void onlyOwnOutputsAreReplaced()
    {
        QFETCH(QString, existing);
        QFETCH(QString, frame);
        QFETCH(QByteArray, changes);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data"), outside = makeFolder(dir, "outside");
        // The link's target, outside/x, is never created here. Writing through the link would
        // create it, which the last check of this test looks for.
        if (QLatin1String(QTest::currentDataTag()).endsWith(QLatin1String("over a link")))
            fs::create_symlink(outside + "/x", folder + "/" + str(existing));
        else if (!existing.isEmpty())
            jobtest::writeBytes(folder + "/" + str(existing), "the user's own\n");
        // The frame is there before the run is requested, so a clash with its output name can
        // already be reported in answer to the request.
        jobtest::writeFrame(folder + "/" + str(frame), jobtest::frame(1.0), {}, 10);
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient client(server.port());
        const Json request = jobtest::runRequest(JobKind::Waxs, folder, Json::parse(changes.toStdString()));
        const auto errors = errorsOf(client, JobKind::Waxs, request);
        QVERIFY2(errors.size() == (refused ? 1u : 0u), joined(errors).c_str());
        // Waiting for the total makes sure the first run has processed the frame before the same
        // request is sent again.
        if (!refused) {
            // A second run over the same frames replaces its own outputs without a word.
            QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 1; }));
            QVERIFY2(errorsOf(client, JobKind::Waxs, request).empty(), "own outputs refused");
        }
        // symlink_status looks at the link itself, so the link rows are skipped here. A planted
        // regular file must keep its content in every row, the accepted one included.
        if (!existing.isEmpty() && fs::is_regular_file(fs::symlink_status(folder + "/" + str(existing))))
            QCOMPARE(jobtest::readAll(folder + "/" + str(existing)), std::string("the user's own\n"));
        QVERIFY(!fs::exists(outside + "/x"));
    }

    void oddNamesAndReplacedFrames()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data");
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient client(server.port());
        QVERIFY(
            errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, {{"multicolumnName", "t.out"}}))
                .empty());
        // The file name holds a real newline and a single backslash: a, newline, b, backslash, c.
        jobtest::writeFrame(folder + "/a\nb\\c.edf", jobtest::frame(1.0));
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 1; }));
        // New content renamed onto a name already processed is processed again.
        jobtest::writeFrame(folder + "/c.edf", jobtest::frame(2.0));
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 2; }));
        // The third content is written in full under a temporary name, so c.edf changes in one
        // step to a different file. A total of 3 shows that the name alone doesn't mark a frame as
        // done.
        jobtest::writeFrame(folder + "/.c.tmp", jobtest::frame(3.0));
        fs::rename(folder + "/.c.tmp", folder + "/c.edf");
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 3; }));
        // The tables are read only after the job reports that it has stopped, so no line is still
        // being written.
        client.send(jobLine(JobKind::Waxs, {{"stop", 1}}));
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").at("running") == false; }));
        // Every line of both tables is a "#" header or numbers: a name cannot break a header line.
        for (const std::string &table : {folder + "/a\nb\\c.dat", folder + "/t.out"}) {
            std::istringstream lines(jobtest::readAll(table));
            int rows = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("#", 0) == 0)
                    continue;
                // If the newline in the name were written raw, the rest of the header line would
                // start a line with "b", which isn't among these characters.
                QVERIFY2(line.find_first_not_of(" 0123456789.e+-") == std::string::npos, line.c_str());
                ++rows;
            }
            // Without this count, a table made of nothing but headers would pass.
            QVERIFY(rows > 0);
        }
        // In the table the newline appears as a backslash and an n, and the backslash is doubled,
        // so the two can't be confused.
        QVERIFY(jobtest::readAll(folder + "/t.out").find("a\\nb\\\\c") != std::string::npos);
    }

    void vanishedOutputFolderStopsTheJobWithOneError()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data");
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient client(server.port());
        QVERIFY(
            errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, {{"subdir", "out"}})).empty());
        jobtest::writeFrame(folder + "/f1.edf", jobtest::frame(1.0));
        // The first output must have been written before the folder is removed, or the test would
        // only show a job that never had one.
        QVERIFY(awaitState(client, [](const Json &r) { return r.at("waxs").value("total", 0) == 1; }));
        fs::remove_all(folder + "/out");
        jobtest::writeFrame(folder + "/f2.edf", jobtest::frame(2.0));
        // One error, naming the output that could not be written.
        const auto errors = awaitMessages(client, "errors");
        QVERIFY2(errors.size() == 1 && mentions(errors, "f2.dat"), joined(errors).c_str());
        // The error was handed out above, so this later reply must not repeat it, and the job must
        // have stopped instead of trying again.
        const Json after = client.state();
        QVERIFY(after.at("waxs").at("running") == false);
        QVERIFY(!after.contains("errors"));
        // chiFile keeps the last pattern that was written, even though that file is gone. The
        // failed f2.dat doesn't take its place.
        QVERIFY(after.at("waxs").at("chiFile") == Json(folder + "/out/f1.dat"));
    }

    void errorsQuoteNoFileContentAndStayInsideTheRoots()
    {
        QTemporaryDir dir;
        // The declarators are evaluated from left to right, so roots is made before the folder
        // inside it.
        const std::string roots = makeFolder(dir, "roots"), folder = makeFolder(dir, "roots/data");
        const std::string outside = makeFolder(dir, "outside");
        // Both files carry a recognisable word as a value that can't be used, a detector name here
        // and a pixel size below, where an error text might be tempted to quote it.
        jobtest::writeBytes(roots + "/detector.poni", "poni_version: 2\nDetector: TOPSECRET-DETECTOR\n"
                                                      "Detector_config: {}\nDistance: 0.1\n");
        jobtest::writeBytes(roots + "/pixel.poni", "PixelSize1: hunter2-password\nPixelSize2: 1e-4\nDistance: 0.1\n");
        // A usable geometry file, so that the two requests outside the roots differ only in
        // whether the file exists.
        jobtest::writeBytes(outside + "/real.poni", jobtest::kPoni);
        ServerProcess server(configArguments(dir, "dataRoots = " + roots + "\n"));
        QVERIFY(server.started());
        RawClient client(server.port());
        for (const char *name : {"/detector.poni", "/pixel.poni"}) {
            const auto errors =
                errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, {{"poni", roots + name}}));
            QVERIFY2(errors.size() == 1, joined(errors).c_str());
            QVERIFY2(!mentions(errors, "TOPSECRET") && !mentions(errors, "hunter2"), joined(errors).c_str());
        }
        // Outside the roots, one text whether the file exists or not; inside, missing files are named.
        const auto there = errorsOf(client, JobKind::Waxs,
                                    jobtest::runRequest(JobKind::Waxs, folder, {{"poni", outside + "/real.poni"}}));
        const auto missing = errorsOf(client, JobKind::Waxs,
                                      jobtest::runRequest(JobKind::Waxs, folder, {{"poni", outside + "/no.poni"}}));
        QCOMPARE(there.size(), std::size_t(1));
        QCOMPARE(missing.size(), std::size_t(1));
        // With the names cut out the texts must be identical, so a client can't learn from them
        // which files exist outside the roots.
        QCOMPARE(withoutName(there[0], "real.poni"), withoutName(missing[0], "no.poni"));
        QVERIFY(mentions(there, "outside"));
        const auto inside =
            errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, {{"poni", roots + "/no.poni"}}));
        QVERIFY2(mentions(inside, "does not exist"), joined(inside).c_str());
        // The roots apply to the data folder as well as to the files named in a request.
        const auto away = errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, outside));
        QVERIFY2(away.size() == 1 && mentions(away, "outside"), joined(away).c_str());
    }
};

// Runs the slots under a QCoreApplication, which gives the sockets an event loop without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
