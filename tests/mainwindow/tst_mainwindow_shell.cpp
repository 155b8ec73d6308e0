// The main window's shell, driven through its object names offscreen: the form as built, the server
// lamp, texts and buttons for running and stopped servers (fed by a real loopback server), Connect,
// Disconnect, Stop server, Exit, and the server's errors and warnings boxes.
#include "prompts.h"
#include "slotwarnings.h"
#include "testpeer.h"
#include "wombrixc.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using ombrix::test::TestPeer;
namespace prompts = ombrix::prompts;

namespace {

// Upper bound in milliseconds for each polled wait. The waits return as soon as their condition
// holds, so a passing run is not slowed by it and only a failing one spends it in full.
constexpr int kSlowMs = 5000;

// QImage's equality also looks at the pixel format, so both sides of a comparison go through this
// one format first. Without it, two images with the same pixels could compare as different.
QImage comparable(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Through a pixmap, as the window shows it: pixmaps keep premultiplied colours.
QImage resourceImage(const char *path)
{
    return comparable(QPixmap(QString::fromLatin1(path)).toImage());
}

// Qt 6 returns the label's pixmap by value, while Qt 5's plain pixmap() returns a pointer, so the
// older branch asks for the by-value overload to get the same kind of result.
QImage labelImage(const QLabel *label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return comparable(label->pixmap().toImage());
#else
    return comparable(label->pixmap(Qt::ReturnByValue).toImage());
#endif
}

QImage tabImage(const QTabWidget *tabs, int index)
{
    // 71 x 71 is the lamp images' own size, as images_haveTheirSizes checks, so the icon is not
    // scaled and can be compared pixel for pixel with the resource.
    return comparable(tabs->tabIcon(index).pixmap(QSize(71, 71)).toImage());
}

// One call of the message hook, kept so that a test can check the icon and texts afterwards.
struct Message
{
    prompts::Icon icon;
    QString title;
    QString text;
};

} // namespace

class TestMainWindowShell : public QObject
{
    Q_OBJECT

    template <typename T> static T *child(const QWidget &window, const char *name)
    {
        T *widget = window.findChild<T *>(QString::fromLatin1(name));
        // Callers dereference the result unchecked, so a renamed or missing widget ends the whole
        // run here with its name instead of crashing on a null pointer. QVERIFY would not do: it
        // returns without a value, which a function returning a pointer cannot.
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    // Checks the Server tab against a running (green) or stopped (red) server.
    static void verifyServerShown(const WOmbrix &window, bool running, const QString &text)
    {
        const char *lamp = running ? ":/grnbtn" : ":/redbtn";
        // A failed QCOMPARE leaves only this helper. The calling test carries on, though it is
        // already marked as failed.
        QCOMPARE(labelImage(child<QLabel>(window, "serverLampLabel")), resourceImage(lamp));
        QCOMPARE(child<QLabel>(window, "serverStateLabel")->text(), text);
        // isHidden() tells whether the button itself was hidden, whatever its parents do.
        // isVisible() would be false for every button in a window that was never shown, as in
        // construction_showsAStoppedServer.
        QCOMPARE(child<QPushButton>(window, "stopServerButton")->isHidden(), !running);
        QCOMPARE(child<QPushButton>(window, "killServerButton")->isHidden(), !running);
        QCOMPARE(child<QPushButton>(window, "runServerButton")->isHidden(), running);
    }

    // Points the Server tab at the peer and presses Connect.
    static bool connectTo(WOmbrix &window, TestPeer &peer)
    {
        child<QLineEdit>(window, "hostLineEdit")->setText(QStringLiteral("127.0.0.1"));
        // The spin box clamps to 1025 to 65535, so the peer's port has to lie in that range for
        // the window to reach it.
        child<QSpinBox>(window, "portSpinBox")->setValue(peer.port());
        QTest::mouseClick(child<QPushButton>(window, "runServerButton"), Qt::LeftButton);
        // Waits for the client's first line rather than for the bare connection, so on true the
        // link is known to carry data. False means nothing arrived in time, and callers wrap the
        // call in QVERIFY.
        return QTest::qWaitFor([&] { return !peer.lines().isEmpty(); }, kSlowMs);
    }

    static QByteArray startedMinutesAgo(int minutes)
    {
        // The timestamp is in seconds. The extra 30 put the start in the middle of a minute: 125
        // minutes gives 7530 seconds ago, or 2 h 5 min 30 s, so a short delay in either direction
        // still reads as 5 minutes.
        const double started = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - minutes * 60.0 - 30.0;
        // Fixed notation with three decimals keeps the whole number. QByteArray's default of six
        // significant digits would round a present-day timestamp by up to thousands of seconds.
        return QByteArrayLiteral("{\"server\": {\"startedTimestamp\": ") + QByteArray::number(started, 'f', 3) +
               QByteArrayLiteral("}}");
    }

private slots:
    // Qt Test runs this once before the other test functions, so it is in force before the first
    // window is built.
    void initTestCase() { ombrix::test::failOnUnmatchedSlots(); }

    void images_haveTheirSizes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("redbtn") << QStringLiteral(":/redbtn") << QSize(71, 71);
        QTest::newRow("grnbtn") << QStringLiteral(":/grnbtn") << QSize(71, 71);
        QTest::newRow("folder") << QStringLiteral(":/folder") << QSize(96, 96);
        QTest::newRow("clear") << QStringLiteral(":/clear") << QSize(128, 128);
        QTest::newRow("mask") << QStringLiteral(":/mask") << QSize(256, 256);
        QTest::newRow("tarq") << QStringLiteral(":/tarq") << QSize(1288, 518);
    }
    void images_haveTheirSizes()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        // An image that fails to load has size 0 x 0 and fails here. The lamp comparisons could
        // miss that, since two null images compare equal.
        QCOMPARE(QImage(path).size(), size);
    }

    void construction_showsAStoppedServer()
    {
        WOmbrix window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Ombrix client"));
        // The designed size, unless the screen is smaller (the offscreen one is 800 x 800).
        QCOMPARE(window.size(), QSize(838, 922).boundedTo(window.screen()->availableGeometry().size()));
        // Child widgets without a locale of their own inherit the window's, so this holds for
        // their number formatting too.
        QCOMPARE(window.locale().decimalPoint(), QLatin1Char('.'));
        const auto *tabs = child<QTabWidget>(window, "tabWidget");
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->count(), 3);
        for (int i = 0; i < tabs->count(); ++i)
            QCOMPARE(tabImage(tabs, i), resourceImage(":/redbtn"));
        verifyServerShown(window, false, QStringLiteral("Server is stopped"));
        QCOMPARE(child<QLineEdit>(window, "hostLineEdit")->text(), QStringLiteral("localhost"));
        const auto *port = child<QSpinBox>(window, "portSpinBox");
        QCOMPARE(port->value(), 8587);
        QCOMPARE(port->minimum(), 1025);
        QCOMPARE(port->maximum(), 65535);
        QVERIFY(child<QPushButton>(window, "stopSaxsButton")->isHidden());
        QVERIFY(child<QPushButton>(window, "stopWaxsButton")->isHidden());
        QVERIFY(!child<QPushButton>(window, "runSaxsButton")->isHidden());
        QVERIFY(!child<QWidget>(window, "sspeedCheckBox")->isEnabled());
        QVERIFY(!child<QWidget>(window, "multiEdit")->isEnabled());
        QVERIFY(child<QLineEdit>(window, "multiplyLineEdit")->validator());
        QCOMPARE(child<QDoubleSpinBox>(window, "saxsBkgCoefSpinBox")->decimals(), 4);
        QCOMPARE(child<QDoubleSpinBox>(window, "waxsAziStopSpinBox")->maximum(), 360.0);
        QVERIFY(!child<QDoubleSpinBox>(window, "waxsAziStopSpinBox")->isEnabled());
    }

    void radios_carryTagsAndGroupIds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("id");
        // Ids start over at 0 with tthRadio, so an id identifies a radio only together with its
        // group.
        QTest::newRow("tarqRadio") << QStringLiteral("tarqRadio") << QStringLiteral("TARQ") << 0;
        QTest::newRow("marvekRadio") << QStringLiteral("marvekRadio") << QStringLiteral("Marvek") << 1;
        QTest::newRow("tthRadio") << QStringLiteral("tthRadio") << QStringLiteral("t") << 0;
        QTest::newRow("qRadio") << QStringLiteral("qRadio") << QStringLiteral("q") << 1;
        QTest::newRow("aRadio") << QStringLiteral("aRadio") << QStringLiteral("a") << 2;
    }
    void radios_carryTagsAndGroupIds()
    {
        QFETCH(QString, name);
        QFETCH(QString, tag);
        QFETCH(int, id);
        WOmbrix window;
        // Looks the radio up directly instead of through child(), so a missing one fails its own
        // row and the other rows still run.
        auto *radio = window.findChild<QAbstractButton *>(name);
        QVERIFY(radio);
        QCOMPARE(radio->property(WOmbrix::TagProperty).toString(), tag);
        QVERIFY(radio->group());
        QCOMPARE(radio->group()->id(radio), id);
    }

    void serverControls_followTheServerState()
    {
        // Declared before the window, so the window is destroyed first and the peer outlives its
        // client.
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        QVERIFY(connectTo(window, peer));
        const auto *tabs = child<QTabWidget>(window, "tabWidget");

        peer.sendLine(startedMinutesAgo(125));
        const QString running = QStringLiteral("Server is running for 2 hours and 5 minutes");
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "serverStateLabel")->text(), running, kSlowMs);
        verifyServerShown(window, true, running);
        QCOMPARE(tabImage(tabs, 0), resourceImage(":/grnbtn"));
        // A server report turns only the first tab's lamp green.
        QCOMPARE(tabImage(tabs, 1), resourceImage(":/redbtn"));

        QTest::mouseClick(child<QPushButton>(window, "killServerButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(peer.lines().contains(QByteArrayLiteral("{\"kill\": 1}\r\n")), kSlowMs);
        verifyServerShown(window, true, running); // only the server's later reports change the display

        // The link drops from the server's side here, which must show as stopped, unlike the
        // Disconnect button's text further down.
        peer.closeConnection();
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "serverStateLabel")->text(),
                                  QStringLiteral("Server is stopped"), kSlowMs);
        verifyServerShown(window, false, QStringLiteral("Server is stopped"));
        QCOMPARE(tabImage(tabs, 0), resourceImage(":/redbtn"));

        // The link comes back by itself; Disconnect then ends it for good.
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 2 && peer.isConnected(), kSlowMs);
        peer.sendLine(startedMinutesAgo(125));
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "serverStateLabel")->text(), running, kSlowMs);
        QTest::mouseClick(child<QPushButton>(window, "stopServerButton"), Qt::LeftButton);
        // Checked without waiting: Disconnect has to update the display within the click itself,
        // before the peer notices the closed link.
        verifyServerShown(window, false, QStringLiteral("Disconnected from the server"));
        QTRY_VERIFY_WITH_TIMEOUT(!peer.isConnected(), kSlowMs);
        QTest::qWait(2500); // more than two retry periods
        QCOMPARE(peer.connectionCount(), 2);
        QCOMPARE(child<QLabel>(window, "serverStateLabel")->text(), QStringLiteral("Disconnected from the server"));

        // Disconnect must not block a later Connect. Host and port are still in their fields, so
        // the click alone makes the third connection.
        QTest::mouseClick(child<QPushButton>(window, "runServerButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 3, kSlowMs);
    }

    void serverMessages_showInBoxes()
    {
        // The hook writes here by reference, so the list is declared before the scoped hooks and
        // the window and outlives both.
        QList<Message> shown;
        prompts::Hooks hooks;
        hooks.message = [&](prompts::Icon icon, const QString &title, const QString &text) {
            shown.append({icon, title, text});
        };
        const prompts::ScopedHooks scoped(hooks);
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        QVERIFY(connectTo(window, peer));

        // Errors and warnings in one line give a single box with the errors alone. Had "w" opened
        // its own box, the count would go past 1 or the entry at index 1 below would read "1. w".
        peer.sendLine(
            QByteArrayLiteral("{\"errors\": [\"Folder not found\", \"<b>bad</b> poni\"], \"warnings\": [\"w\"]}"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, kSlowMs);
        QCOMPARE(shown.at(0).icon, prompts::Icon::Critical);
        QCOMPARE(shown.at(0).title, QStringLiteral("Server errors"));
        // Entries are numbered from 1 and joined by line breaks, and markup from the server
        // reaches the hook unchanged.
        QCOMPARE(shown.at(0).text, QStringLiteral("1. Folder not found\n2. <b>bad</b> poni"));

        peer.sendLine(QByteArrayLiteral("{\"warnings\": [\"Slow disk\"]}"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, kSlowMs);
        QCOMPARE(shown.at(1).icon, prompts::Icon::Warning);
        QCOMPARE(shown.at(1).title, QStringLiteral("Server warnings"));
        QCOMPARE(shown.at(1).text, QStringLiteral("1. Slow disk"));
    }

    void exit_closesTheWindowAndTheLink()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        QVERIFY(connectTo(window, peer));
        QTest::mouseClick(child<QPushButton>(window, "exitButton"), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!peer.isConnected(), kSlowMs);
        // Longer than one retry period, so a retry still active after Exit would raise the count
        // to 2. The window object is still alive here, so closing it must be what ends the link.
        QTest::qWait(1500);
        QCOMPARE(peer.connectionCount(), 1);
    }
};

// Creates the QApplication that widgets need before running the tests. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestMainWindowShell)
#include "tst_mainwindow_shell.moc"
