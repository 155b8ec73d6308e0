// The real server taking HDF5 stacks and writing NeXus files ("ext" "h5"): every frame of a stack one row of
// the stack's file, equal to the text table of the same frame, readable by h5py while the server still
// writes it; a master whose data file never comes gives one warning and the job goes on.
#include "hostile.h"

#include <QProcess>

using namespace hostile;
namespace fs = std::filesystem;

namespace {

// Runs python3 with `arguments`; its output when it fails, else empty.
QString python(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("python did not finish");
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

// A step of the job tests' stack writer (make_job_stacks.py) in `folder`.
QString stacksStep(const std::string &folder, const char *step)
{
    return python({QStringLiteral(OMBRIX_JOB_STACKS_SCRIPT), QString::fromStdString(folder), QLatin1String(step)});
}

// What h5py finds wrong in `file` against the text tables of frames 0 .. rows-1 of the stack "s" in `tables`.
QString checkNexus(const std::string &file, const char *layout, const char *units, const std::string &tables,
                   std::size_t rows)
{
    QStringList arguments{QStringLiteral(OMBRIX_NEXUS_CHECK), QString::fromStdString(file), QLatin1String(layout),
                          QLatin1String(units)};
    for (std::size_t k = 0; k < rows; ++k)
        arguments << QString::fromStdString(tables + "/s_00000" + std::to_string(k) + ".dat");
    return python(arguments);
}

bool totalIs(RawClient &client, const char *kind, int total)
{
    return awaitState(client, [&](const Json &r) { return r.at(kind).value("total", 0) == total; });
}

} // namespace

class TestServerNexus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QTemporaryDir probe;
        if (const QString error = stacksStep(str(probe.path()), "grow1"); !error.isEmpty())
            QSKIP(qPrintable(error));
    }

    void stackRowsEqualTheTextTables_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("axisUnits");
        QTest::newRow("WAXS in 2θ: NXdata") << int(JobKind::Waxs) << "t"
                                            << "nxdata"
                                            << "degrees";
        QTest::newRow("SAXS in Q: NXcanSAS") << int(JobKind::Saxs) << "q"
                                             << "cansas"
                                             << "1/nm";
    }
    void stackRowsEqualTheTextTables()
    {
        QFETCH(int, kind);
        QFETCH(QString, units);
        QFETCH(QString, layout);
        QFETCH(QString, axisUnits);
        const JobKind k = JobKind(kind);
        const char *member = ombrix::jobs::jobKindName(k);
        const QByteArray layoutText = layout.toLatin1(), unitsText = axisUnits.toLatin1();
        QTemporaryDir dir;
        const std::string refs = makeFolder(dir, "refs"), data = makeFolder(dir, "data");
        for (const char *step : {"master", "data1", "data2"})
            QCOMPARE(stacksStep(refs, step), QString());
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient client(server.port());
        const Json changes = {{"units", str(units)}};
        // The reference: the text table of every frame.
        QVERIFY(errorsOf(client, k, jobtest::runRequest(k, refs, changes)).empty());
        QVERIFY(totalIs(client, member, 5));

        // The NeXus file beside the frames, while the stack grows: the server never takes it as a stack.
        Json nexus = changes;
        nexus["ext"] = "h5";
        QCOMPARE(stacksStep(data, "master"), QString());
        QCOMPARE(stacksStep(data, "data1"), QString());
        QVERIFY(errorsOf(client, k, jobtest::runRequest(k, data, nexus)).empty());
        QVERIFY(totalIs(client, member, 3));
        const std::string file = data + "/s_integrated.h5";
        QCOMPARE(checkNexus(file, layoutText.constData(), unitsText.constData(), refs, 3), QString());
        QCOMPARE(stacksStep(data, "data2"), QString());
        QVERIFY(totalIs(client, member, 5));
        QCOMPARE(checkNexus(file, layoutText.constData(), unitsText.constData(), refs, 5), QString());
        QTest::qWait(500);
        const Json state = client.state();
        QCOMPARE(state.at(member).value("all", 0), 5);
        QCOMPARE(state.at(member).value("chiFile", std::string()), file);
        client.send(jobLine(k, {{"stop", 1}}) + kState);
        QVERIFY(awaitState(client, [&](const Json &r) { return !r.at(member).value("running", true); }));
        QCOMPARE(checkNexus(file, layoutText.constData(), unitsText.constData(), refs, 5), QString());
        // Text tables only where they were asked for.
        QVERIFY(!fs::exists(data + "/s_000000.dat") && !fs::exists(data + "/s_000000.h5"));
        QVERIFY(endsOnSigterm(server));
    }

    void masterWhoseDataFileNeverComesWarnsOnce()
    {
        QTemporaryDir dir;
        const std::string data = makeFolder(dir, "data");
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient client(server.port());
        QVERIFY(errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, data)).empty());
        QCOMPARE(stacksStep(data, "master"), QString());
        QCOMPARE(stacksStep(data, "data1"), QString());
        QVERIFY(totalIs(client, "waxs", 3));
        // Past twice the give-up time (1 s): one warning, the job still running.
        std::vector<std::string> warnings;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 2500) {
            for (const std::string &w : messages(client.state(), "warnings"))
                warnings.push_back(w);
            QTest::qWait(100);
        }
        QVERIFY2(warnings.size() == 1 && mentions(warnings, "s_master.h5") && mentions(warnings, "links a data file"),
                 joined(warnings).c_str());
        // It comes after all: its frames are taken.
        QCOMPARE(stacksStep(data, "data2"), QString());
        QVERIFY(totalIs(client, "waxs", 5));
        QVERIFY(endsOnSigterm(server));
    }
};

QTEST_GUILESS_MAIN(TestServerNexus)
#include "tst_servernexus.moc"
