// The update checker against a version page served by a small HTTP server inside the test.
#include "version.h"
#include "wupdates.h"

#include <chrono>

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

namespace {

// How the program shows a notice: a failure as a warning, anything else as information.
enum class Icon
{
    Information,
    Warning
};

const QString kThisVersion = QStringLiteral("2024.5.17.3");
const QString kDownload = QStringLiteral("https://dl.example.org/ombrix");

// Every build made here is 2024.5.17.3, the number that the pages in the tests are compared with.
// Without an argument the build has no page address of its own, so the checker depends on the
// WUpdates/url setting.
zeruva::Version buildVersion(const QString &url = QString())
{
    zeruva::Frozen frozen;
    frozen.hg_hash = QStringLiteral("0123456789ab");
    frozen.version = kThisVersion;
    frozen.url = url;
    frozen.token = QStringLiteral(".. Ombrix Versions");
    frozen.text = QStringLiteral("A new Ombrix version is available at <a href=\"%1\">%1</a>").arg(kDownload);
    return zeruva::Version(frozen);
}

// Content-Length is taken from the body itself, so the client can tell a complete answer from one
// that was cut off, whatever size a test passes in.
QByteArray httpResponse(const QByteArray &status, const QByteArray &body)
{
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Puts the marker line in front of the given text, so everything a test passes in lies in the part
// of the page where versions count.
QByteArray page(const QByteArray &versions)
{
    return httpResponse("200 OK", "Ombrix\n======\n\n.. Ombrix Versions\n\n" + versions);
}

// Answers every request with one fixed response, or never answers when it has none.
class PageServer : public QObject
{
public:
    // An empty response stands for a silent server: connections are accepted and counted, but
    // nothing is written and the socket stays open.
    explicit PageServer(QByteArray response = QByteArray()) : m_response(std::move(response))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained until it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces. They are joined until the blank line
                    // that ends the HTTP headers shows up, and the answer is written after that.
                    m_request += socket->readAll();
                    if (m_request.contains("\r\n\r\n") && !m_response.isEmpty()) {
                        socket->write(m_response);
                        // Closes once the written bytes have gone out, so even the large page of
                        // the "far too large" row is not cut off here.
                        socket->disconnectFromHost();
                    }
                });
                // The server would otherwise keep each accepted socket as its child until it is
                // destroyed itself.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one and url() reads it back; test runs side
        // by side do not collide.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    // Ask for this while the server listens: after close() the port reads as 0 and the address
    // would point nowhere useful.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/versions.txt").arg(m_server.serverPort()); }
    void close() { m_server.close(); }

    // Counts accepted connections, whether or not an answer was sent. Tests use it to tell a check
    // that stayed quiet from one that never went to the network.
    int connections = 0;

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_request;
};

struct Message
{
    Icon icon;
    QString title;
    QString text;
};

} // namespace

class TestWUpdates : public QObject
{
    Q_OBJECT

    QList<Message> m_messages;

    // Records each notice in m_messages in the order of arrival. Call it before starting a check,
    // because the notice for a missing address is expected without any waiting for a reply.
    void listen(zeruva::WUpdates &updates)
    {
        connect(&updates, &zeruva::WUpdates::notice, this,
                [this](bool failure, const QString &title, const QString &text) {
                    m_messages.append({failure ? Icon::Warning : Icon::Information, title, text});
                });
    }

    // Writes to the settings store alone. An existing checker takes the address over at its next
    // loadSettings().
    void setPage(const QString &url) { QSettings().setValue(QStringLiteral("WUpdates/url"), url); }

    // Keeps the event loop running while it polls, which the reply and the PageServer in this same
    // thread both need. The 10 seconds are only an upper bound, far above the 300 ms timeout that
    // some tests set.
    static void waitForCheck(const zeruva::WUpdates &updates)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!updates.isChecking(), 10000);
    }

private slots:
    // A default-constructed QSettings finds its store through these two names, so they must be set
    // before init() opens it for the first time.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Marvek"));
        QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
    }

    // Runs before each test function and each data row, so an announced version or page address
    // stored by one cannot silence or redirect the next.
    void init()
    {
        QSettings().clear();
        m_messages.clear();
    }

    // An empty "newest" stands for no version found; the test turns an empty optional into an
    // empty string to compare the two.
    void newestListedVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("newest");
        // Compared as text, 2024.9.30.5 would win because '9' sorts after '1'. As numbers, month
        // 10 beats 9, and then build 1 beats build 0.
        QTest::newRow("numeric, not text order") << ".. Ombrix Versions\n2024.9.30.5\n2024.10.1.1\n2024.10.1.0\n"
                                                 << "2024.10.1.1";
        // The first three numbers are equal, so 10 against 3 decides. The row also shows that text
        // after the number does not spoil an entry.
        QTest::newRow("build number counts") << ".. Ombrix Versions\n2024.5.17.3\n2024.5.17.10 - fixes\n"
                                             << "2024.5.17.10";
        QTest::newRow("indented entries and CR LF") << "title\r\n.. Ombrix Versions\r\n\r\n  2023.1.2.3\r\n"
                                                    << "2023.1.2.3";
        QTest::newRow("versions before the marker ignored") << "2099.1.1.1\n.. Ombrix Versions\n2024.1.1.1\n"
                                                            << "2024.1.1.1";
        // A version counts where it starts its line, apart from indentation. Here 2099.1.1.1
        // follows other words and must not win.
        QTest::newRow("versions inside descriptions ignored")
            << ".. Ombrix Versions\n2024.1.1.1\n  * reads files of 2099.1.1.1\n"
            << "2024.1.1.1";
        // The line must not be cut down to its first four numbers, or 2099.1.1.1 would be reported
        // as the newest.
        QTest::newRow("five numbers are no version") << ".. Ombrix Versions\n2099.1.1.1.1\n2024.1.1.1\n"
                                                     << "2024.1.1.1";
        QTest::newRow("no marker") << "2024.1.1.1\n"
                                   << "";
        QTest::newRow("marker only") << "intro\n.. Ombrix Versions\n\nnothing yet\n"
                                     << "";
        QTest::newRow("empty page") << ""
                                    << "";
    }

    void newestListedVersion()
    {
        QFETCH(QString, text);
        QFETCH(QString, newest);
        const std::optional<zeruva::VersionNumber> found =
            zeruva::newestListedVersion(text, QStringLiteral(".. Ombrix Versions"));
        QCOMPARE(found ? zeruva::versionText(*found) : QString(), newest);
    }

    // "says" is a fragment that the notice must contain, not its whole text, and "icon" holds an
    // Icon value as an int.
    void userCheck_reportsOutcome_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("says");
        // The build's text holds the download address inside an HTML link, yet the expected notice
        // shows the bare address, followed by the newest version as plain text.
        QTest::newRow("newer") << page("2024.6.1.1\n  * faster\n2024.5.17.3\n") << int(Icon::Information)
                               << QLatin1String("A new Ombrix version is available at ") + kDownload +
                                      QLatin1String("\n\nNewest version: 2024.6.1.1");
        QTest::newRow("newer build of the same day") << page("2024.5.17.10\n") << int(Icon::Information)
                                                     << "Newest version: 2024.5.17.10\nThis version: 2024.5.17.3";
        QTest::newRow("same") << page("2024.5.17.3\n2024.1.1.1\n") << int(Icon::Information)
                              << "This Ombrix version 2024.5.17.3 is the newest.";
        // A high build number does not outweigh an earlier date: 2024.4.30.99 is older than
        // 2024.5.17.3 because month 4 is compared before 99 is reached.
        QTest::newRow("older") << page("2024.4.30.99\n") << int(Icon::Information)
                               << "is newer than the newest published one, 2024.4.30.99";
        // The body does hold something shaped like a version, but without the marker it must count
        // as a page with no versions.
        QTest::newRow("malformed: no marker") << httpResponse("200 OK", "2099.1.1.1\n<html>oops</html>")
                                              << int(Icon::Warning) << "does not list any Ombrix version";
        QTest::newRow("malformed: marker without versions")
            << page("soon\n") << int(Icon::Warning) << "does not list any Ombrix version";
        QTest::newRow("not found") << httpResponse("404 Not Found", "gone") << int(Icon::Warning)
                                   << "Could not read the Ombrix version page";
        // 2 << 20 makes a body of 2097152 bytes after the marker. The expected text shows that
        // size is reported as its own failure, not as a page without versions.
        QTest::newRow("far too large") << page(QByteArray(2 << 20, 'x')) << int(Icon::Warning) << "is too large";
    }

    void userCheck_reportsOutcome()
    {
        QFETCH(QByteArray, response);
        QFETCH(int, icon);
        QFETCH(QString, says);
        PageServer server(response);
        setPage(server.url());
        QWidget window;
        zeruva::WUpdates updates(&window, buildVersion());
        listen(updates);
        updates.loadSettings();
        updates.checkNewVersionByUser();
        QVERIFY(updates.isChecking()); // never blocks: the answer comes later
        waitForCheck(updates);
        // Exactly one notice per check: an error followed by a second message about the same reply
        // would fail here.
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(int(m_messages.first().icon), icon);
        QVERIFY2(m_messages.first().text.contains(says), qPrintable(m_messages.first().text));
        QVERIFY(!m_messages.first().title.isEmpty());
    }

    void userCheck_unreachable()
    {
        QString url;
        {
            // The port is taken from a listening server that is then closed, which gives a
            // well-formed address where nobody accepts connections. The address has to be read
            // before close().
            PageServer server;
            url = server.url();
            server.close();
        }
        setPage(url);
        zeruva::WUpdates updates(nullptr, buildVersion());
        listen(updates);
        updates.loadSettings();
        updates.checkNewVersionByUser();
        waitForCheck(updates);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().icon, Icon::Warning);
        QVERIFY2(m_messages.first().text.startsWith(QLatin1String("Could not read the Ombrix version page ") + url),
                 qPrintable(m_messages.first().text));
    }

    void userCheck_silentServerTimesOut()
    {
        PageServer server; // accepts and never answers
        setPage(server.url());
        zeruva::WUpdates updates(nullptr, buildVersion());
        listen(updates);
        updates.loadSettings();
        // Must be set before the check starts, to keep the test short. The 300 ms come back in the
        // notice as 0.3 seconds.
        updates.setTimeout(std::chrono::milliseconds(300));
        updates.checkNewVersionByUser();
        waitForCheck(updates);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().icon, Icon::Warning);
        QVERIFY2(m_messages.first().text.contains(QLatin1String("did not answer within 0.3 seconds")),
                 qPrintable(m_messages.first().text));
    }

    void automaticCheck_failuresAreSilent_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("malformed") << httpResponse("200 OK", "nothing here");
        QTest::newRow("not found") << httpResponse("404 Not Found", "");
        // An empty response makes PageServer stay silent, so this row ends through the 300 ms
        // timeout and not through a reply.
        QTest::newRow("no answer") << QByteArray();
    }

    void automaticCheck_failuresAreSilent()
    {
        QFETCH(QByteArray, response);
        PageServer server(response);
        setPage(server.url());
        zeruva::WUpdates updates(nullptr, buildVersion());
        listen(updates);
        updates.loadSettings();
        updates.setTimeout(std::chrono::milliseconds(300));
        updates.checkNewVersion();
        QVERIFY(updates.isChecking());
        waitForCheck(updates);
        // Proves that the request really went out. Without this line a check that did nothing at
        // all would also pass as silent.
        QCOMPARE(server.connections, 1);
        QCOMPARE(m_messages.size(), 0);
    }

    void automaticCheck_announcesEachVersionOnce()
    {
        PageServer server(page("2024.6.1.1\n"));
        setPage(server.url());
        {
            zeruva::WUpdates updates(nullptr, buildVersion());
            listen(updates);
            updates.loadSettings();
            updates.checkNewVersion();
            waitForCheck(updates);
            QCOMPARE(m_messages.size(), 1);
            QVERIFY(m_messages.first().text.contains(QLatin1String("2024.6.1.1")));
            // Same page, same object: the version was announced a moment ago, so the count of
            // messages must stay at 1 even before anything is saved.
            updates.checkNewVersion();
            waitForCheck(updates);
            QCOMPARE(m_messages.size(), 1);
            // Writes the announced version to the store. The block then destroys this checker, so
            // the next one can know about 2024.6.1.1 only from the settings.
            updates.saveSettings();
        }
        QCOMPARE(QSettings().value(QStringLiteral("WUpdates/announced")).toString(), QStringLiteral("2024.6.1.1"));

        // After a restart the automatic check still keeps quiet; the user's own check always answers.
        zeruva::WUpdates updates(nullptr, buildVersion());
        listen(updates);
        updates.loadSettings();
        updates.checkNewVersion();
        waitForCheck(updates);
        QCOMPARE(m_messages.size(), 1);
        updates.checkNewVersionByUser();
        waitForCheck(updates);
        QCOMPARE(m_messages.size(), 2);
        // Two automatic checks before the restart, one after it and one by the user make four
        // connections: a version already announced silences the notice, not the request.
        QCOMPARE(server.connections, 4);

        // The stored version is 2024.6.1.1, so a page that lists 2024.7.1.1 has news again and the
        // automatic check speaks. loadSettings() is needed for the existing checker to see the new
        // address.
        PageServer newer(page("2024.7.1.1\n2024.6.1.1\n"));
        setPage(newer.url());
        updates.loadSettings();
        updates.checkNewVersion();
        waitForCheck(updates);
        QCOMPARE(m_messages.size(), 3);
        QVERIFY(m_messages.last().text.contains(QLatin1String("Newest version: 2024.7.1.1")));
    }

    void noAddress_noRequest_userIsTold()
    {
        // Its address is given neither to the build nor to the settings; the server is there to
        // show that no connection arrives.
        PageServer server(page("2099.1.1.1\n"));
        zeruva::WUpdates updates(nullptr, buildVersion());
        listen(updates);
        updates.loadSettings();
        QCOMPARE(updates.pageUrl(), QString());
        updates.checkNewVersion();
        // With no address a check ends before it begins: isChecking() is false right after the
        // call, for the automatic and the user's check alike.
        QVERIFY(!updates.isChecking());
        updates.checkNewVersionByUser();
        QVERIFY(!updates.isChecking());
        // Gives a connection started by mistake time to reach the server before the count is
        // compared with 0.
        QTest::qWait(50);
        QCOMPARE(server.connections, 0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.first().icon, Icon::Warning);
        QVERIFY(m_messages.first().text.contains(QLatin1String("No update source is configured")));
    }

    void address_buildsPageUnlessTheSettingSaysOtherwise()
    {
        PageServer server(page("2099.1.1.1\n"));
        zeruva::WUpdates updates(nullptr, buildVersion(server.url()));
        listen(updates);
        updates.loadSettings();
        // The setting is absent here, so the build's own address is used. A setting that is
        // present wins, even when it is empty, as the next step shows.
        QCOMPARE(updates.pageUrl(), server.url());
        setPage(QString()); // an empty address turns checking off
        updates.loadSettings();
        updates.checkNewVersion();
        QVERIFY(!updates.isChecking());
        QCOMPARE(server.connections, 0);
    }

    // The address lives in the store only when the user put it there, so each build otherwise checks its
    // own page: a build without one must not switch checking off for a later build that has one.
    void address_isStoredOnlyWhenTheUserSetIt()
    {
        PageServer server(page("2099.1.1.1\n"));
        zeruva::WUpdates without(nullptr, buildVersion());
        without.loadSettings();
        // Saving must leave the key out. An empty value written here would read as checking
        // switched off for the later build.
        without.saveSettings();
        QVERIFY(!QSettings().contains(QStringLiteral("WUpdates/url")));
        zeruva::WUpdates later(nullptr, buildVersion(server.url()));
        later.loadSettings();
        QCOMPARE(later.pageUrl(), server.url());

        // This differs from the build's own address, so finding it after a load and a save shows
        // that the user's choice survived. No check is started, so nothing is fetched from it.
        const QString mirror = QStringLiteral("http://mirror.example/versions.txt");
        setPage(mirror);
        later.loadSettings();
        later.saveSettings();
        QCOMPARE(QSettings().value(QStringLiteral("WUpdates/url")).toString(), mirror);
    }

    // A default Version has no number to set against 2024.6.1.1. The automatic check therefore
    // stays quiet, while the user is still told what the newest version is.
    void developmentBuild_cannotCompare()
    {
        PageServer server(page("2024.6.1.1\n"));
        setPage(server.url());
        zeruva::WUpdates automatic(nullptr, zeruva::Version());
        listen(automatic);
        automatic.loadSettings();
        automatic.checkNewVersion();
        waitForCheck(automatic);
        QCOMPARE(m_messages.size(), 0);
        automatic.checkNewVersionByUser();
        waitForCheck(automatic);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages.first().text.contains(QLatin1String("the newest version is 2024.6.1.1")));
    }
};

// A full QApplication is needed because userCheck_reportsOutcome() creates a QWidget.
QTEST_MAIN(TestWUpdates)
#include "tst_wupdates.moc"
