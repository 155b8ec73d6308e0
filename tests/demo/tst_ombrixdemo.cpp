// The demo detector as a program: it writes both frame series with their geometry files, masks and settings
// file, stops after its frames, on SIGTERM, and when the server it watches goes away, and refuses wrong
// arguments and folders it did not make.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Program = QStringLiteral(OMBRIX_DEMO_PATH);

// Polls every 50 ms until the file exists or the time is up. qWait keeps this process's event loop
// running, so a server in the test can go on taking connections. The last look at the disk also
// catches a file that appeared during the final wait.
bool waitForFile(const QString &path, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path) && timer.elapsed() < ms)
        QTest::qWait(50);
    return QFile::exists(path);
}

} // namespace

class TestOmbrixDemo : public QObject
{
    Q_OBJECT
private slots:
    // A rate of 20 only keeps the run short; what counts is that the program ends by itself with
    // status 0 after the third frame.
    void frames_stopsAfterTheAskedNumber()
    {
        QTemporaryDir dir;
        const QString demo = dir.filePath(QStringLiteral("demo"));
        QProcess process;
        process.start(Program, {QStringLiteral("--rate"), QStringLiteral("20"), QStringLiteral("--frames"),
                                QStringLiteral("3"), demo});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        for (const char *kind : {"saxs", "waxs"}) {
            const QString name = QLatin1String(kind);
            // entryList sorts by name, so the whole list can be compared in order. An extra frame
            // or a leftover temporary file in the folder fails this as well as a missing one.
            QCOMPARE(QDir(demo + QLatin1Char('/') + name).entryList(QDir::Files),
                     (QStringList{name + QStringLiteral("_000001.edf"), name + QStringLiteral("_000002.edf"),
                                  name + QStringLiteral("_000003.edf")}));
            QVERIFY(QFile::exists(demo + QLatin1Char('/') + name + QStringLiteral(".poni")));
            QVERIFY(QFile::exists(demo + QLatin1Char('/') + name + QStringLiteral("-mask.npy")));
        }
        QVERIFY(QFile::exists(demo + QStringLiteral("/demo.obx")));
        QVERIFY(QDir(demo + QStringLiteral("/.staging")).isEmpty());
    }

    void sigterm_stopsAtOnce()
    {
        QTemporaryDir dir;
        const QString demo = dir.filePath(QStringLiteral("demo"));
        QProcess process;
        process.start(Program, {demo});
        // No frame limit is given, so the program would run on. Waiting for a frame makes sure the
        // signal arrives while it is producing, not while it is still starting.
        QVERIFY(waitForFile(demo + QStringLiteral("/waxs/waxs_000001.edf"), 20000));
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        // terminate() sends SIGTERM. A program killed by the signal would be reported as
        // CrashExit, so NormalExit with status 0 shows that it caught the signal and left in its
        // own way.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QDir(demo + QStringLiteral("/.staging")).isEmpty());
    }

    void watch_stopsWhenTheServerGoesAway()
    {
        QTcpServer server;
        // No port is named, so the system picks a free one, which the program then gets through
        // --port.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTemporaryDir dir;
        const QString demo = dir.filePath(QStringLiteral("demo"));
        QProcess process;
        process.start(Program, {QStringLiteral("--watch"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--port"), QString::number(server.serverPort()), demo});
        // The second frame, with the program still running after it, shows that watching does not
        // stop the series while the server is there.
        QVERIFY(waitForFile(demo + QStringLiteral("/saxs/saxs_000002.edf"), 20000));
        QCOMPARE(process.state(), QProcess::Running);
        // From here on new connections to the port are refused. The program has 10 seconds to
        // notice, and ending with status 0 means that it treats this as a normal end.
        server.close();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardError().contains("stopped answering"));
    }

    // "@" stands for the test's folder, whose path is known only at run time. The port row uses
    // 70000 because ports end at 65535.
    void refuses_wrongArgumentsAndForeignFolders_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no folder") << QStringList{} << QByteArray("usage:");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--fast"), QStringLiteral("@")}
                                        << QByteArray("usage:");
        QTest::newRow("bad rate") << QStringList{QStringLiteral("--rate"), QStringLiteral("0"), QStringLiteral("@")}
                                  << QByteArray("usage:");
        QTest::newRow("bad port") << QStringList{QStringLiteral("--port"), QStringLiteral("70000"), QStringLiteral("@")}
                                  << QByteArray("usage:");
        QTest::newRow("foreign folder") << QStringList{QStringLiteral("@")} << QByteArray("not empty");
    }
    void refuses_wrongArgumentsAndForeignFolders()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        QFile own(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.close();
        // The folder holds a foreign file in each row, yet the rows with wrong arguments expect
        // the usage text, so the arguments are judged before the folder's content.
        arguments.replaceInStrings(QStringLiteral("@"), dir.path());
        QProcess process;
        process.start(Program, arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(process.readAllStandardError().contains(message), message.constData());
        // Hidden entries are listed too, so a .staging folder made before the refusal would show
        // up. Only the foreign file may be there, as it was before.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{QStringLiteral("notes.txt")});
    }
};

QTEST_MAIN(TestOmbrixDemo)
#include "tst_ombrixdemo.moc"
