// JobHub driven directly on temporary data folders: request validation, the order and count of frames taken,
// frames still being written, a vanished folder, outputs, and the job lifecycle.
#include "jobfixture.h"
#include "npy.h"

#include <set>
#include <thread>

#include <QTest>

using namespace ombrix;
using namespace ombrix::jobs;
using namespace jobtest;

namespace {

std::string str(const QString &s)
{
    return s.toStdString();
}

// The frame names in the header line of a multicolumn table, in processing order.
std::vector<std::string> multicolumnFrames(const std::string &path)
{
    // A table that has not been written yet reads as empty text and gives no names, so callers can
    // poll this function until the file is there. Names are split at blanks, so the frames in
    // these tests have none in theirs.
    std::istringstream in(readAll(path));
    std::string first, word;
    std::getline(in, first);
    std::istringstream words(first);
    std::vector<std::string> names;
    words >> word >> word; // "#", "x"
    while (words >> word)
        names.push_back(word);
    return names;
}

// The count of frames the job has processed. The tests poll it to learn that a frame is done,
// since the hub works in the background.
std::uint64_t total(const JobHub &hub, JobKind kind)
{
    return hub.snapshot(kind).state["total"].get<std::uint64_t>();
}

// eventsAfter leaves out the event whose number it is given, as
// vanishedFolder_stopsTheJobWithOneError checks, so this relies on the first event having a number
// above 0.
std::vector<JobHub::Event> allEvents(const JobHub &hub)
{
    return hub.eventsAfter(0);
}

} // namespace

// Each test has its own hub and temporary folders. The folders are declared before the hub, so the
// hub is destroyed first and no job is left working in a folder that is being removed. The waits
// are chosen against testConfig(): a poll every 10 ms, a file stable for 100 ms, giving up after
// 600 ms.
class TestJobHub : public QObject
{
    Q_OBJECT
private slots:
    // The values are JSON texts, so one column can hold strings, lists and numbers. The quotes
    // inside the raw strings belong to the JSON.
    void runRequest_eachFaultGivesOneErrorAndTheJobStaysIdle_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value"); // JSON
        QTest::addColumn<QString>("expected");
        QTest::newRow("no folder") << "path"
                                   << R"("")"
                                   << "no data folder";
        QTest::newRow("missing folder") << "path"
                                        << R"("/nonexistent/ombrix")"
                                        << "does not exist";
        QTest::newRow("no poni") << "poni"
                                 << R"("")"
                                 << "no geometry";
        QTest::newRow("poni path missing") << "poni"
                                           << R"("/nonexistent/a.poni")"
                                           << "does not exist on the server";
        // Sends the geometry as compressed text in the request itself, unlike the row above, which
        // names a path.
        QTest::newRow("poni without distance")
            << "poni" << QString::fromStdString(Json(compress("Detector: Pilatus1M\n")).dump())
            << "geometry file cannot be used";
        QTest::newRow("unknown units") << "units"
                                       << R"("x")"
                                       << "unknown units";
        QTest::newRow("mask not 2-D") << "maskFile"
                                      << QString::fromStdString(Json(compressArray(NdArray(DType::UInt8, {5}))).dump())
                                      << "not a 2-D";
        QTest::newRow("mask path missing") << "maskFile"
                                           << R"("/nonexistent/m.npy")"
                                           << "mask file";
        QTest::newRow("background missing") << "backgroundFiles"
                                            << R"(["nothere.edf"])"
                                            << "background file";
        QTest::newRow("radial reversed") << "radial"
                                         << R"([2.0, 1.0])"
                                         << "radial range";
        QTest::newRow("subdir absolute") << "subdir"
                                         << R"("/tmp")"
                                         << "subfolder";
        // Goes into "a", back to the data folder, then up to its parent and into "b", so a check
        // of the first component alone would miss it.
        QTest::newRow("subdir climbing") << "subdir"
                                         << R"("a/../../b")"
                                         << "subfolder";
        // Given without a dot here, and as ".xy" with one in
        // outputs_goToTheSubfolderUnderTheirNames.
        QTest::newRow("ext of an image format") << "ext"
                                                << R"("edf")"
                                                << "image format";
        QTest::newRow("multicolumn name of an image format") << "multicolumnName"
                                                             << R"("all.edf")"
                                                             << "image extension";
        // The table goes to the output folder, so a name with a path in it would be a second way
        // to choose a folder.
        QTest::newRow("multicolumn name with a folder") << "multicolumnName"
                                                        << R"("../all.out")"
                                                        << "plain file name";
        QTest::newRow("bins out of range") << "bins"
                                           << R"(100001)"
                                           << "radial bins";
    }
    void runRequest_eachFaultGivesOneErrorAndTheJobStaysIdle()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        JobHub hub(testConfig());
        Json changes = {{str(member), Json::parse(str(value))}};
        // Switches the range on for this row, so that 2.0 to 1.0 is in use when the request is
        // checked.
        if (member == QStringLiteral("radial"))
            changes["useRadial"] = true;
        // Faults in a request come back as the return value of handle. They are not posted as
        // events, which is why the event list must still be empty at the end.
        const std::vector<std::string> errors =
            hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, str(dir.path()), changes));
        // Also guards the uses of errors[0] below, as a failed comparison leaves the test.
        QCOMPARE(errors.size(), std::size_t(1));
        QVERIFY2(errors[0].find(str(expected)) != std::string::npos, errors[0].c_str());
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        QVERIFY2(errors[0].rfind("WAXS: ", 0) == 0, errors[0].c_str());
        QVERIFY(hub.snapshot(JobKind::Waxs).state["running"] == Json(false));
        QVERIFY2(allEvents(hub).empty(), texts(allEvents(hub)).c_str());
    }

    void slices_stepZeroIsAnError()
    {
        QTemporaryDir dir;
        JobHub hub(testConfig());
        // With azimuthSlices the second number of "azimuth" is the step: {0.0, 180.0} gives the
        // sectors s0 and s1 in a later test. Slices of step 0 would never get round the circle.
        const auto errors = hub.handle(
            JobKind::Saxs, runRequest(JobKind::Saxs, str(dir.path()),
                                      {{"azimuthChecked", true}, {"azimuthSlices", true}, {"azimuth", {0.0, 0.0}}}));
        QCOMPARE(errors.size(), std::size_t(1));
        QVERIFY(errors[0].find("step") != std::string::npos);
    }

    void startWarnings_qelsinAndUnknownDetectorOncePerStart()
    {
        QTemporaryDir dir;
        JobHub hub(testConfig());
        // Two causes for a warning in one request: qelsin and an empty detector name.
        const Json run = runRequest(JobKind::Waxs, str(dir.path()), {{"qelsin", true}, {"detector", ""}});
        QVERIFY(hub.handle(JobKind::Waxs, run).empty());
        // The warnings are posted while the job runs and not returned by handle, so they are
        // waited for.
        QTRY_COMPARE_WITH_TIMEOUT(allEvents(hub).size(), std::size_t(2), 5000);
        // The same request again starts the job anew and must warn again: 2 + 2 = 4 events.
        QVERIFY(hub.handle(JobKind::Waxs, run).empty());
        QTRY_COMPARE_WITH_TIMEOUT(allEvents(hub).size(), std::size_t(4), 5000);
        // Ten poll intervals, enough for a warning that is wrongly repeated at every poll to raise
        // the count above 4.
        QTest::qWait(100);
        const auto events = allEvents(hub);
        QCOMPARE(events.size(), std::size_t(4));
        // The order of the two warnings is left open.
        QVERIFY(events[0].text.find("qelsin") != std::string::npos ||
                events[1].text.find("qelsin") != std::string::npos);
        QVERIFY(!events[0].isError && !events[1].isError);
    }

    void priming_neverErrsAndNeverDisturbsARunningJob()
    {
        QTemporaryDir dir;
        JobHub hub(testConfig());
        // A request without "run" sent to an idle hub returns no errors, although it names no
        // folder to work on.
        QVERIFY(hub.handle(JobKind::Waxs, request(JobKind::Waxs, Json::object())).empty());
        QCOMPARE(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, str(dir.path()))), std::vector<std::string>{});
        // A complete request without "run", unlike the short {"speed", "sspeed"} message in
        // stopSpeedAndSuperSpeed, which does change a running job.
        QVERIFY(hub.handle(JobKind::Waxs, request(JobKind::Waxs, {{"speed", true}})).empty());
        const Json state = hub.snapshot(JobKind::Waxs).state;
        QVERIFY(state["running"] == Json(true));
        QVERIFY(state["path"] == Json(str(dir.path())));
        // Written after the priming, so it is processed under whatever settings the priming left
        // in force.
        writeFrame(str(dir.path()) + "/a.edf", frame(1.0));
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(1), 5000);
        QVERIFY(!hub.snapshot(JobKind::Waxs).result->image.isEmpty()); // the priming's speed was not taken
    }

    void frames_presentOnesOldestFirstThenArrivals_eachOnce()
    {
        QTemporaryDir dir;
        const std::string folder = str(dir.path());
        // The event list must be empty at the end, so these frames carry a monitor value. The next
        // two tests use frames without one and set the normalization to "None".
        const framekit::Header monitor{{"Monitor", "1000"}};
        // The names run against the ages: c is 30 seconds old, b 20, a and d 10. Sorting by name
        // would give a, b, c, d instead of c, b, a, d.
        writeFrame(folder + "/c.edf", frame(1.0), monitor, 30);
        writeFrame(folder + "/b.edf", frame(2.0), monitor, 20);
        writeFrame(folder + "/a.edf", frame(3.0), monitor, 10);
        writeFrame(folder + "/d.edf", frame(4.0), monitor, 10); // same age as a.edf: by name
        writeBytes(folder + "/notes.txt", "not a frame");
        JobHub hub(testConfig());
        // Outputs in the data folder itself, images among them: none may be taken as a frame.
        QVERIFY(hub.handle(JobKind::Waxs,
                           runRequest(
                               JobKind::Waxs, folder,
                               {{"multicolumnName", "all.out"}, {"save", true}, {"i_cake", true}, {"i_azimuth", true}}))
                    .empty());
        // Waiting for the first four before writing the next frame, and again for the fifth, fixes
        // the order of arrival that the table is compared with.
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(4), 5000);
        writeFrame(folder + "/e.edf", frame(5.0), monitor);
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(5), 5000);
        // Sorts before the other names but arrives last, so it must come last in the table.
        writeFrame(folder + "/0.edf", frame(6.0), monitor);
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(6), 5000);
        QTest::qWait(400); // time for a wrongly re-ingested output or frame to show up
        const Json state = hub.snapshot(JobKind::Waxs).state;
        QVERIFY(state["total"] == Json(6));
        QVERIFY(state["all"] == Json(6));
        // The state names the frame processed last, not the last one by name.
        QVERIFY(state["imageFile"] == Json(folder + "/0.edf"));
        QVERIFY(hub.handle(JobKind::Waxs, {{"stop", 1}}).empty());
        // The table may be completed only after handle has returned, so its header is polled until
        // it names six frames.
        QTRY_VERIFY_WITH_TIMEOUT(multicolumnFrames(folder + "/all.out").size() == 6, 5000);
        QCOMPARE(multicolumnFrames(folder + "/all.out"), (std::vector<std::string>{"c", "b", "a", "d", "e", "0"}));
        for (const char *name : {"a.dat", "a_norm.edf", "a_cake.edf", "a_chi.dat"})
            QVERIFY2(std::filesystem::exists(folder + "/" + name), name);
        // No file under a temporary name may be left beside the outputs.
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            QVERIFY2(entry.path().extension() != ".tmp", entry.path().c_str());
        QVERIFY2(allEvents(hub).empty(), texts(allEvents(hub)).c_str());
    }

    void frameWrittenInTwoPieces_isWaitedForAndTakenOnce()
    {
        QTemporaryDir dir;
        const std::string folder = str(dir.path());
        JobHub hub(testConfig());
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder, {{"normalization", "None"}})).empty());
        const std::string bytes = framekit::toEdf(frame(1.0));
        {
            // The flush puts the first half on disk, so the hub sees a file of constant size that
            // cannot be read as a complete frame.
            std::ofstream out(folder + "/slow.edf", std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size() / 2));
            out.flush();
            // Must stay between two limits of testConfig(): longer than the 100 ms after which a
            // file counts as stable, shorter than the 600 ms after which the hub gives up on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(400)); // stable long enough to be tried
            QCOMPARE(total(hub, JobKind::Waxs), std::uint64_t(0));
            // Subtracting the half instead of writing size / 2 again keeps the last byte of an odd
            // size: 8001 bytes go out as 4000 and 4001. Leaving the block closes the file.
            out.write(bytes.data() + bytes.size() / 2, std::streamsize(bytes.size() - bytes.size() / 2));
        }
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(1), 5000);
        // Time for the hub to take the file a second time, now that its size and modification time
        // have changed since the first attempt.
        QTest::qWait(300);
        QCOMPARE(total(hub, JobKind::Waxs), std::uint64_t(1));
        QVERIFY2(allEvents(hub).empty(), texts(allEvents(hub)).c_str());
        // The image must equal the whole frame, so a result made from the first half alone would
        // not pass.
        QCOMPARE(hub.snapshot(JobKind::Waxs).result->image, frame(1.0));
    }

    void badFrames_skippedWithOneWarningPerKindOfProblem()
    {
        QTemporaryDir dir;
        const std::string folder = str(dir.path());
        JobHub hub(testConfig());
        // Four bad files with two kinds of problem: two that are not EDF and two of 41 x 50 pixels
        // instead of 40 x 50. Two warnings are expected, not four.
        writeBytes(folder + "/bad1.edf", "{ broken");
        writeBytes(folder + "/bad2.edf", "garbage");
        NdArray wrong(DType::Float32, {kRows + 1, kCols});
        writeFrame(folder + "/wrong1.edf", wrong, {}, 5);
        writeFrame(folder + "/wrong2.edf", wrong, {}, 5);
        writeFrame(folder + "/good.edf", frame(1.0), {}, 1);
        QVERIFY(hub.handle(JobKind::Saxs, runRequest(JobKind::Saxs, folder, {{"normalization", "None"}})).empty());
        // Skipped files are not counted, so the total is 1 with five files in the folder.
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Saxs), std::uint64_t(1), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(allEvents(hub).size(), std::size_t(2), 5000);
        // Longer than the 600 ms after which the hub gives up on a file, so a late warning about
        // the second file of a kind would have arrived.
        QTest::qWait(700);
        const auto events = allEvents(hub);
        QCOMPARE(events.size(), std::size_t(2));
        for (const auto &e : events) {
            QVERIFY(!e.isError);
            QVERIFY2(e.text.rfind("SAXS: ", 0) == 0, e.text.c_str());
        }
        // Bad frames cost a warning and nothing more; the job goes on watching the folder.
        QVERIFY(hub.snapshot(JobKind::Saxs).state["running"] == Json(true));
    }

    void vanishedFolder_stopsTheJobWithOneError()
    {
        QTemporaryDir parent;
        // A folder inside the temporary one, so that it can be removed while the QTemporaryDir
        // itself stays valid.
        const std::string folder = str(parent.path()) + "/data";
        std::filesystem::create_directory(folder);
        JobHub hub(testConfig());
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder)).empty());
        // Lets the job poll the folder a few times first, so that the removal meets a running job
        // and not the check of the request.
        QTest::qWait(100);
        std::filesystem::remove_all(folder);
        QTRY_VERIFY_WITH_TIMEOUT(hub.snapshot(JobKind::Waxs).state["running"] == Json(false), 5000);
        // Further polls of the missing folder would post their errors in this time; one is
        // expected.
        QTest::qWait(200);
        const auto events = allEvents(hub);
        QCOMPARE(events.size(), std::size_t(1));
        QVERIFY(events[0].isError);
        QVERIFY2(events[0].text.find("disappeared") != std::string::npos, events[0].text.c_str());
        // A client that passes the last number it has seen gets nothing twice.
        QCOMPARE(hub.eventsAfter(events[0].seq).size(), std::size_t(0));
        QCOMPARE(hub.lastEventSeq(), events[0].seq);
    }

    void outputs_goToTheSubfolderUnderTheirNames()
    {
        QTemporaryDir dir;
        const std::string folder = str(dir.path());
        writeFrame(folder + "/s1.edf.gz.edf", frame(1.0)); // only the last image extension is cut
        writeFrame(folder + "/s2.edf", frame(2.0));
        JobHub hub(testConfig());
        // The subfolder does not exist yet, and both of its levels have to be created by the job.
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder,
                                                     {{"subdir", "out/1d"},
                                                      {"ext", ".xy"},
                                                      {"multicolumnName", "t.out"},
                                                      {"azimuthChecked", true},
                                                      {"azimuthSlices", true},
                                                      {"azimuth", {0.0, 180.0}}}))
                    .empty());
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(2), 5000);
        const std::string out = folder + "/out/1d";
        // The suffixes s0 and s1 are the two sectors of 180 degrees, put between the frame's name
        // and the extension.
        for (const char *name : {"s2_s0.xy", "s2_s1.xy", "s1.edf.gz_s0.xy"})
            QVERIFY2(std::filesystem::exists(out + "/" + name), name);
        const Json state = hub.snapshot(JobKind::Waxs).state;
        // Either frame may be the one processed last. In both cases the file named is that of
        // sector 0.
        QVERIFY(state["chiFile"] == Json(out + "/s2_s0.xy") || state["chiFile"] == Json(out + "/s1.edf.gz_s0.xy"));
        hub.handle(JobKind::Waxs, {{"stop", 1}});
        // The table goes to the subfolder as well and may appear only after the stop has been
        // handled.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(out + "/t.out"), 5000);
        // The file holds the shown result: the first sector.
        const auto result = hub.snapshot(JobKind::Waxs).result;
        std::istringstream table(readAll(state["chiFile"].get<std::string>()));
        std::string line;
        std::vector<double> x;
        // Skips empty lines and the header. stod reads the first number of a line and ignores the
        // rest, which gives the x column.
        while (std::getline(table, line))
            if (!line.empty() && line[0] != '#')
                x.push_back(std::stod(line));
        QCOMPARE(x.size(), result->x.size());
        // A relative tolerance, because x has gone through decimal text and back.
        QVERIFY(std::abs(x.back() - result->x.back()) < 1e-9 * std::abs(result->x.back()));
    }

    void outputs_takeTheConfiguredExtensionWhenTheRequestNamesNone()
    {
        QTemporaryDir dir;
        const std::string folder = str(dir.path());
        writeFrame(folder + "/s1.edf", frame(1.0));
        ServerConfig config = testConfig();
        config.outputExtension = "nxs";
        JobHub hub(config);
        // An empty "ext" counts as none given, so the server's own setting applies. For "nxs" the
        // file name also gains "_integrated".
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder, {{"ext", ""}})).empty());
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(1), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(folder + "/s1_integrated.nxs"), 5000);
        // An extension in the request wins.
        hub.handle(JobKind::Waxs, {{"stop", 1}});
        // The new start takes s1.edf again although the stopped job had already processed it, so
        // the same frame yields a second output under the other extension.
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder, {{"ext", "xy"}})).empty());
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(folder + "/s1.xy"), 5000);
        // "dat" is what the outputs get when neither side names an extension. Here one of them did
        // in both runs, so it must not appear.
        QVERIFY(!std::filesystem::exists(folder + "/s1.dat"));
    }

    // The rows differ in where the link leads and in whether it is the output folder itself or a
    // folder above it. The test expects the same refusal for all four.
    void outputs_neverLeaveTheDataFolderThroughASymbolicLink_data()
    {
        QTest::addColumn<QString>("subdir");
        QTest::newRow("link leading outside") << "away/new";
        QTest::newRow("link that is the output folder") << "away";
        QTest::newRow("dangling link to a place outside") << "gone/new";
        // Links are not followed at all: one that leads inside could be turned outward while the job runs.
        QTest::newRow("link leading inside") << "alias/new";
    }
    void outputs_neverLeaveTheDataFolderThroughASymbolicLink()
    {
        QFETCH(QString, subdir);
        QTemporaryDir dir;
        // Both folders lie side by side in the temporary folder, so "outside" is beyond the data
        // folder but is still removed with it.
        const std::string folder = str(dir.path()) + "/data", outside = str(dir.path()) + "/outside";
        std::filesystem::create_directories(folder + "/real");
        std::filesystem::create_directory(outside);
        std::filesystem::create_directory_symlink(outside, folder + "/away");
        // The target does not exist, so a check that resolves the link finds nothing there, while
        // creating folders through it would make "outside/missing".
        std::filesystem::create_directory_symlink(outside + "/missing", folder + "/gone");
        std::filesystem::create_directory_symlink(folder + "/real", folder + "/alias");
        writeFrame(folder + "/s1.edf", frame(1.0));
        JobHub hub(testConfig());
        // The request itself is accepted. The refusal comes from the running job, which posts one
        // error and stops.
        QVERIFY(hub.handle(JobKind::Waxs,
                           runRequest(JobKind::Waxs, folder, {{"subdir", str(subdir)}, {"multicolumnName", "t.out"}}))
                    .empty());
        QTRY_VERIFY_WITH_TIMEOUT(hub.snapshot(JobKind::Waxs).state["running"] == Json(false), 5000);
        const auto events = allEvents(hub);
        QVERIFY2(events.size() == 1 && events[0].isError, texts(events).c_str());
        QVERIFY2(events[0].text.find("output folder") != std::string::npos, events[0].text.c_str());
        // Ends the hub's work before the folder is examined, so that nothing can be written to it
        // after the check.
        hub.shutdown();
        QVERIFY(std::filesystem::is_empty(outside));
    }

    void stopSpeedAndSuperSpeed()
    {
        QTemporaryDir dir;
        const std::string folder = str(dir.path());
        JobHub hub(testConfig());
        QVERIFY(hub.handle(JobKind::Waxs, {{"stop", 1}}).empty()); // idle: nothing happens
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, folder)).empty());
        writeFrame(folder + "/a.edf", frame(1.0));
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(1), 5000);
        // Kept while later frames replace the hub's result, to compare the time stamps further
        // down.
        const auto first = hub.snapshot(JobKind::Waxs).result;
        QVERIFY(!first->image.isEmpty());
        // The payload is decompressed and compared exactly, so the image must reach a client
        // without loss.
        const auto image = decompressArray(first->imagePayload());
        QVERIFY(image && *image == frame(1.0));
        QCOMPARE(first->data1dPayloads().size(), std::size_t(3));
        // The payload at index 1 is the intensity; it must come back as a 1-D array of doubles
        // with the same values.
        QVERIFY(*decompressArray(first->data1dPayloads()[1]) ==
                NdArray::fromValues<double>({first->intensity.size()}, first->intensity));

        // A message without "run" and "path" changes the running job's settings. With speed on,
        // the result is still replaced, but its image stays empty.
        hub.handle(JobKind::Waxs, {{"speed", true}, {"sspeed", false}});
        writeFrame(folder + "/b.edf", frame(2.0));
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(2), 5000);
        const auto second = hub.snapshot(JobKind::Waxs);
        QVERIFY(second.result->image.isEmpty());
        QVERIFY(second.result->imagePayload().empty());
        // The time stamp rises with a new result and is repeated in the state.
        QVERIFY(second.result->timestamp > first->timestamp);
        QVERIFY(second.state["timestamp"] == Json(second.result->timestamp));

        // With sspeed on as well, the frame is processed and counted but the result stays the
        // previous one. So total and imageFile move on while the time stamp stands still.
        hub.handle(JobKind::Waxs, {{"speed", true}, {"sspeed", true}});
        writeFrame(folder + "/c.edf", frame(3.0));
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(3), 5000);
        const auto third = hub.snapshot(JobKind::Waxs);
        QVERIFY(third.superSpeed);
        QCOMPARE(third.result, second.result);
        QVERIFY(third.state["timestamp"] == second.state["timestamp"]);
        QVERIFY(third.state["imageFile"] == Json(folder + "/c.edf"));

        hub.handle(JobKind::Waxs, {{"stop", 1}});
        // Read without waiting: the job must already count as stopped when handle returns, and the
        // count of its frames is kept.
        const Json stopped = hub.snapshot(JobKind::Waxs).state;
        QVERIFY(stopped["running"] == Json(false));
        QVERIFY(stopped["total"] == Json(3));
        writeFrame(folder + "/d.edf", frame(4.0));
        // Four times the 100 ms after which a file counts as stable, so a job that was still
        // watching would have taken d.edf by then.
        QTest::qWait(400);
        QCOMPARE(total(hub, JobKind::Waxs), std::uint64_t(3));
    }

    void bothKindsRunSideBySide_withTheirOwnTimestamps()
    {
        // A folder for each kind, so a frame taken by the wrong job would push that job's total
        // beyond 3.
        QTemporaryDir w, s;
        JobHub hub(testConfig());
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, str(w.path()))).empty());
        QVERIFY(hub.handle(JobKind::Saxs, runRequest(JobKind::Saxs, str(s.path()))).empty());
        // The frames of the two kinds are written in turn, so that both jobs have work at the same
        // time.
        for (int i = 0; i < 3; ++i) {
            writeFrame(str(w.path()) + "/w" + std::to_string(i) + ".edf", frame(1.0 + i));
            writeFrame(str(s.path()) + "/s" + std::to_string(i) + ".edf", frame(1.0 + i));
        }
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(3), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Saxs), std::uint64_t(3), 5000);
        QVERIFY(hub.snapshot(JobKind::Saxs).state["path"] == Json(str(s.path())));
        // A new "run" 1 restarts the counts; the time stamp keeps rising across jobs.
        const double before = hub.snapshot(JobKind::Waxs).result->timestamp;
        // No stop is sent first: a new start replaces the running job and takes the same three
        // frames again, so the total is 3 and not 6.
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, str(w.path()))).empty());
        QTRY_COMPARE_WITH_TIMEOUT(total(hub, JobKind::Waxs), std::uint64_t(3), 5000);
        // The counts start over but the time stamp must not, or a result of the new job could look
        // older than one already seen.
        QVERIFY(hub.snapshot(JobKind::Waxs).result->timestamp > before);
    }
};

// A main() with a QCoreApplication and no GUI. The tests run one after another in a single
// process.
QTEST_GUILESS_MAIN(TestJobHub)
#include "tst_jobhub.moc"
