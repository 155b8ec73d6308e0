// A long run of the demo through the real server into the real main window: the WAXS plot window's
// waterfall holds every pattern it received, in the order the frames were written. Slow (a result per
// state request, one a second), so it carries the "slow" label.
#include "demorig.h"
#include "seriesmodel.h"
#include "slotwarnings.h"
#include "wombrixc.h"
#include "wplot.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

namespace {

constexpr int kResults = 300;

QString demoFolder()
{
    return QDir(qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")))
        .filePath(QStringLiteral("demo-waterfall-%1").arg(QCoreApplication::applicationPid()));
}

} // namespace

class TestDemoWaterfall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ombrix::test::failOnUnmatchedSlots(); }
    void cleanupTestCase() { QDir(demoFolder()).removeRecursively(); }

    void waterfallHoldsTheRunInOrder()
    {
        DemoRig rig({QStringLiteral(OMBRIX_SERVER_PATH), QStringLiteral(OMBRIX_DEMO_PATH)}, demoFolder());
        const QString error = rig.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        WOmbrix &window = rig.openClient();
        QVERIFY2(rig.waitForServer(30000), qPrintable(rig.childOutput()));
        rig.pressRun();
        WPlot *waxs = window.findChild<WPlot *>(QStringLiteral("waxsPlot"));
        QVERIFY(waxs);
        const ombrix::plot::SeriesModel *model = waxs->seriesModel();
        QDeadlineTimer deadline(std::chrono::seconds(kResults * 2 + 60));
        while (model->rowCount() < kResults && !deadline.hasExpired())
            QTest::qWait(500);
        QVERIFY2(model->rowCount() >= kResults,
                 qPrintable(QStringLiteral("%1 rows\n%2").arg(model->rowCount()).arg(rig.childOutput())));
        QCOMPARE(waxs->history().series().size(), std::size_t(1)); // one run, one series

        // In order: time stamps rise, and so do the frame numbers in the file names.
        const QRegularExpression number(QStringLiteral("(\\d+)\\D*$"));
        long long lastFrame = -1;
        for (int row = 0; row < kResults; ++row) {
            const auto &entry = model->entry(row);
            QCOMPARE(entry.frame, std::size_t(row + 1));
            QCOMPARE(entry.y.size(), model->x().size());
            if (row > 0)
                QVERIFY(entry.time > model->entry(row - 1).time);
            const auto match = number.match(QString::fromStdString(entry.file));
            QVERIFY2(match.hasMatch(), entry.file.c_str());
            const long long frame = match.captured(1).toLongLong();
            QVERIFY2(frame > lastFrame, entry.file.c_str());
            lastFrame = frame;
        }
        QVERIFY2(rig.messages().isEmpty(), qPrintable(rig.messages().join(QLatin1Char('\n'))));
    }
};

int main(int argc, char *argv[])
{
    DemoRig::useDemoStore(demoFolder());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marvek"));
    QApplication::setApplicationName(QStringLiteral("ombrix"));
    TestDemoWaterfall test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_demo_waterfall.moc"
