// The first run, end to end: the real server with the demo detector feeding it, and the real main window
// opened with the demo settings as scripts/run.sh opens it. Pressing "Run WAXS" and "Run SAXS" brings live
// results into both plot windows, without an error or warning box.
#include "demorig.h"
#include "slotwarnings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

namespace {

// The demo folder of this process; its "config" is the per-user store (set in main, before Qt reads it).
QString demoFolder()
{
    return QDir(qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")))
        .filePath(QStringLiteral("demo-e2e-%1").arg(QCoreApplication::applicationPid()));
}

} // namespace

class TestDemoEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ombrix::test::failOnUnmatchedSlots(); }
    void cleanupTestCase() { QDir(demoFolder()).removeRecursively(); }

    void runButtons_bringLiveResultsIntoBothPlotWindows()
    {
        DemoRig rig({QStringLiteral(OMBRIX_SERVER_PATH), QStringLiteral(OMBRIX_DEMO_PATH)}, demoFolder());
        const QString error = rig.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QElapsedTimer sinceClient;
        sinceClient.start();
        rig.openClient();
        QVERIFY2(rig.waitForServer(30000), qPrintable(rig.childOutput()));
        rig.pressRun();
        if (rig.waitForResults(1, 90000))
            qInfo("a result of each kind %lld ms after the client started", qint64(sinceClient.elapsed()));
        const bool live = rig.waitForResults(3, 90000);
        QVERIFY2(live, qPrintable(QStringLiteral("WAXS %1, SAXS %2 results\n%3\n%4")
                                      .arg(rig.results(QStringLiteral("WAXS")))
                                      .arg(rig.results(QStringLiteral("SAXS")))
                                      .arg(rig.messages().join(QLatin1Char('\n')), rig.childOutput())));
        qInfo("three results of each kind %lld ms after the client started", qint64(sinceClient.elapsed()));
        QVERIFY2(rig.messages().isEmpty(), qPrintable(rig.messages().join(QLatin1Char('\n'))));
    }
};

int main(int argc, char *argv[])
{
    DemoRig::useDemoStore(demoFolder());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marvek"));
    QApplication::setApplicationName(QStringLiteral("ombrix"));
    TestDemoEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_demo_e2e.moc"
