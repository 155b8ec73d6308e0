// HDF5 stacks in a watched folder, written step by step by h5py as a detector writes them: every frame one
// result in order, its pattern equal to that of the same frame given as an EDF file (with the detector's pixel
// mask and saturated pixels left out), data files taken through their master only, grown stacks continued, and
// unreadable stacks one warning while the job goes on.
#include "jobfixture.h"
#include "npy.h"

#include <sys/stat.h>

#include <QProcess>
#include <QTest>

using namespace ombrix;
using namespace ombrix::jobs;
using namespace jobtest;

namespace {

std::string str(const QString &s)
{
    return s.toStdString();
}

// Runs a step of make_job_stacks.py in `folder`; its error output, empty when it worked.
QString stacksStep(const std::string &folder, const char *step)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(OMBRIX_JOB_STACKS_SCRIPT), QString::fromStdString(folder), QLatin1String(step)});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("step %1: %2")
            .arg(QLatin1String(step), QString::fromLocal8Bit(python.readAllStandardError()));
    return {};
}

std::uint64_t count(const JobHub &hub, const char *member)
{
    return hub.snapshot(JobKind::Waxs).state[member].get<std::uint64_t>();
}

// The lines of a table that are not "#" headers.
std::string numbers(const std::string &path)
{
    std::istringstream in(readAll(path));
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#", 0) != 0)
            out += line + "\n";
    return out;
}

// The job's events about frames that could not be read, and its errors.
std::vector<JobHub::Event> troubles(const JobHub &hub)
{
    std::vector<JobHub::Event> out;
    for (const JobHub::Event &e : hub.eventsAfter(0))
        if (e.isError || e.text.find("cannot be read") != std::string::npos)
            out.push_back(e);
    return out;
}

} // namespace

class TestJobStacks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QTemporaryDir probe;
        const QString error = stacksStep(str(probe.path()), "grow1");
        if (!error.isEmpty())
            QSKIP(qPrintable(error));
    }

    void everyFrameOfAStackIsOneResult()
    {
        QTemporaryDir dir;
        const std::string data = str(dir.filePath(QStringLiteral("data"))),
                          refs = str(dir.filePath(QStringLiteral("refs")));
        const std::string arrays = str(dir.filePath(QStringLiteral("arrays")));
        for (const std::string &folder : {data, refs, arrays})
            std::filesystem::create_directories(folder);
        // The reference: each frame as an EDF file of float64 with NaN where pixels are left out.
        QCOMPARE(stacksStep(arrays, "refs"), QString());
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(arrays)) {
            const std::string name = entry.path().stem().string(); // "ref_s_000001"
            const auto array = fromNpy(readAll(entry.path().string()));
            QVERIFY(array);
            writeFrame(refs + "/" + name.substr(4) + ".edf", *array);
            names.push_back(name.substr(4));
        }
        QCOMPARE(names.size(), std::size_t(9));
        {
            JobHub hub(testConfig());
            QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, refs)).empty());
            QTRY_COMPARE_WITH_TIMEOUT(count(hub, "total"), std::uint64_t(9), 10000);
        }

        JobHub hub(testConfig());
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, data, {{"multicolumnName", "all.txt"}})).empty());
        // The master first, then its data files as they fill, then a stack without master that grows.
        QCOMPARE(stacksStep(data, "master"), QString());
        QCOMPARE(stacksStep(data, "data1"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(count(hub, "total"), std::uint64_t(3), 10000);
        QCOMPARE(count(hub, "all"), std::uint64_t(3));
        QCOMPARE(stacksStep(data, "data2"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(count(hub, "total"), std::uint64_t(5), 10000);
        QCOMPARE(stacksStep(data, "grow1"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(count(hub, "total"), std::uint64_t(7), 10000);
        QCOMPARE(stacksStep(data, "grow2"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(count(hub, "total"), std::uint64_t(9), 10000);
        QTest::qWait(300); // nothing more comes: no frame twice, no data file on its own
        QCOMPARE(count(hub, "total"), std::uint64_t(9));
        QCOMPARE(count(hub, "all"), std::uint64_t(9));
        QCOMPARE(hub.snapshot(JobKind::Waxs).state["imageFile"].get<std::string>(), data + "/g.h5::[3]");
        QVERIFY2(troubles(hub).empty(), texts(troubles(hub)).c_str());
        for (const std::string &name : names) {
            const std::string ours = data + "/" + name + ".dat";
            QVERIFY2(std::filesystem::exists(ours), ours.c_str());
            QVERIFY2(numbers(ours) == numbers(refs + "/" + name + ".dat"), name.c_str());
        }
        QVERIFY(!std::filesystem::exists(data + "/s_data_000001.dat"));
        hub.handle(JobKind::Waxs, {{"stop", 1}});
        // The shared table lists the frames in the order they were taken.
        const std::string table = readAll(data + "/all.txt");
        const auto at = [&](const char *name) { return table.find(name); };
        QVERIFY(at("s_000000") < at("s_000004") && at("s_000004") < at("g_000000") && at("g_000000") < at("g_000003") &&
                at("g_000003") != std::string::npos);
    }

    void unreadableStacksGiveOneWarningAndTheJobGoesOn()
    {
        QTemporaryDir dir;
        const std::string data = str(dir.filePath(QStringLiteral("data")));
        std::filesystem::create_directories(data);
        JobHub hub(testConfig());
        QVERIFY(hub.handle(JobKind::Waxs, runRequest(JobKind::Waxs, data)).empty());
        QCOMPARE(stacksStep(data, "bad"), QString());
        QCOMPARE(::mkfifo((data + "/pipe.h5").c_str(), 0600), 0);
        writeFrame(data + "/good.edf", frame(1.0));
        QTRY_COMPARE_WITH_TIMEOUT(count(hub, "total"), std::uint64_t(1), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!troubles(hub).empty(), 5000);
        QTest::qWait(800); // past the give-up time of every bad file
        const auto events = troubles(hub);
        QVERIFY2(events.size() == 1 && !events[0].isError, texts(events).c_str());
        QVERIFY(hub.snapshot(JobKind::Waxs).state["running"].get<bool>());
    }
};

QTEST_GUILESS_MAIN(TestJobStacks)
#include "tst_jobstacks.moc"
