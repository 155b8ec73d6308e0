// The Connector against a real loopback server: requests on the wire, retry and reconnection, framing of
// received bytes, the order and texts of what a response emits, and the running-time text.
#include "connector.h"
#include "testpeer.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using ombrix::Connector;
using ombrix::Json;
using ombrix::test::TestPeer;

namespace {

// The client's clock in these tests: start times are given relative to it.
constexpr double kNow = 1'000'000'000.0;
constexpr int kSlowMs = 5000; // generous: the machine may be busy

// The running-time text for a start time of 0, the epoch.
const QString kSinceEpoch = QStringLiteral("Server is running for 11574 days, 1 hour and 46 minutes");
// The request that the client repeats. It has no runLocally member, which sets it apart from the
// first request on a link.
const QByteArray kStateRequest = QByteArrayLiteral("{\"state\": 1}\r\n");

// Builds a Connector whose clock always reads kNow, so the running-time texts depend only on the
// start time a test sends and not on the machine's clock or on how long the test takes.
std::unique_ptr<Connector> makeConnector()
{
    return std::make_unique<Connector>(nullptr, [] { return kNow; });
}

// A response whose server started `minutes` ago, and the text that it shows.
QByteArray serverLine(int minutes)
{
    // Fixed notation with one decimal is needed here: the default format of QByteArray::number
    // keeps six significant digits and would turn every start time near 1e9 into the same number.
    // For 5 minutes the line carries 999999700.0.
    return QByteArrayLiteral("{\"server\": {\"startedTimestamp\": ") +
           QByteArray::number(kNow - 60.0 * minutes, 'f', 1) + QByteArrayLiteral("}}\n");
}

// Covers 0 to 59 minutes only, because from 60 on the text also names hours. 0 takes the singular,
// as in "0 minute".
QString runningText(int minutes)
{
    return QStringLiteral("Server is running for %1 minute%2")
        .arg(minutes)
        .arg(minutes > 1 ? QStringLiteral("s") : QString());
}

// Reads the text out of one recorded emission, whose first argument is the state as Json. The text
// is empty when the client has no server.
QString serverRunning(const QList<QVariant> &arguments)
{
    const Json state = arguments.at(0).value<Json>();
    return QString::fromStdString(state.at("serverRunning").get<std::string>());
}

// Builds a fresh list on each call, which lets the QTRY macros call it again and again while the
// spy is still filling.
QStringList serverTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts.append(serverRunning(arguments));
    return texts;
}

// Records the name of every signal the Connector emits, in order.
class SignalLog
{
public:
    // The lambdas run directly inside each emit, so the order of events is the order of emission.
    // Entries for the server, errors and warnings carry their text after a colon; plot and job
    // state entries are the bare name, since their order is what the tests compare.
    explicit SignalLog(Connector &connector)
    {
        QObject::connect(&connector, &Connector::serverStateSignal, [this](const Json &s) {
            events.append(QStringLiteral("server:") + QString::fromStdString(s.at("serverRunning").get<std::string>()));
        });
        QObject::connect(&connector, &Connector::waxsPlotSignal, [this] { events.append(QStringLiteral("waxsPlot")); });
        QObject::connect(&connector, &Connector::waxsStateSignal,
                         [this] { events.append(QStringLiteral("waxsState")); });
        QObject::connect(&connector, &Connector::saxsPlotSignal, [this] { events.append(QStringLiteral("saxsPlot")); });
        QObject::connect(&connector, &Connector::saxsStateSignal,
                         [this] { events.append(QStringLiteral("saxsState")); });
        QObject::connect(&connector, &Connector::errorsSignal,
                         [this](const QString &text) { events.append(QStringLiteral("errors:") + text); });
        QObject::connect(&connector, &Connector::warningsSignal,
                         [this](const QString &text) { events.append(QStringLiteral("warnings:") + text); });
    }
    QStringList events;
};

} // namespace

// Each test drives its own Connector, most of them against a TestPeer of their own. Nothing is
// expected to arrive at once: the QTRY macros and qWait keep the event loop turning, and the time
// limits only bound how long a failing test takes.
class TestConnector : public QObject
{
    Q_OBJECT

    // Connects `connector` to `peer` and waits for its first request.
    static bool link(Connector &connector, TestPeer &peer)
    {
        // The peer must be listening already. Waiting for the first request matters because jobs
        // sent while the socket is still connecting are lost. The result is false when no line
        // arrives in time.
        connector.tryServer(QStringLiteral("127.0.0.1"), peer.port());
        return QTest::qWaitFor([&] { return peer.lines().size() >= 1; }, kSlowMs);
    }

private slots:
    void firstRequest_carriesRunLocallyForLoopbackNamesOnly_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QByteArray>("firstLine");
        const QByteArray local = QByteArrayLiteral("{\"state\": 1, \"runLocally\": true}\r\n");
        const QByteArray remote = QByteArrayLiteral("{\"state\": 1, \"runLocally\": false}\r\n");
        // The flag follows the spelling of the host and not where it leads. The capital letters
        // and the IPv6 form also reach this machine, yet they are announced as remote.
        QTest::newRow("localhost") << QStringLiteral("localhost") << false << local;
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << false << local;
        QTest::newRow("LOCALHOST") << QStringLiteral("LOCALHOST") << false << remote;
        QTest::newRow("::1") << QStringLiteral("::1") << true << remote;
    }
    void firstRequest_carriesRunLocallyForLoopbackNamesOnly()
    {
        QFETCH(QString, host);
        QFETCH(bool, ipv6);
        QFETCH(QByteArray, firstLine);
        TestPeer peer;
        // A machine may lack IPv6, in which case the row is skipped and not failed. Port 0 lets
        // the system choose a free port, which tryServer then gets from the peer.
        if (!peer.listen(0, ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost))
            QSKIP("no loopback address of this kind");
        auto connector = makeConnector();
        connector->tryServer(host, peer.port());
        QTRY_VERIFY_WITH_TIMEOUT(!peer.lines().isEmpty(), kSlowMs);
        QCOMPARE(peer.lines().first(), firstLine);
        // Guards the exact framing: 32 characters of JSON, with a space after each colon and
        // comma, plus CR and LF.
        if (host == QLatin1String("localhost"))
            QCOMPARE(firstLine.size(), 34);
    }

    void localServer_isSetByExactLoopbackNamesAndNeverCleared_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("local");
        for (const char *name : {"127.0.0.1", "localhost", "localhost6", "localhost.localdomain"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // The match is exact: other capitals, a leading space or another loopback address do not
        // count as local.
        for (const char *name : {"LOCALHOST", "Localhost", "::1", "127.0.0.2", " localhost", "192.0.2.1"})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }
    void localServer_isSetByExactLoopbackNamesAndNeverCleared()
    {
        QFETCH(QString, host);
        QFETCH(bool, local);
        auto connector = makeConnector();
        QVERIFY(!connector->isLocalServer());
        connector->tryServer(host, 1);
        // Read without turning the event loop, so the flag has to be set by tryServer itself and
        // not by a successful connection.
        QCOMPARE(connector->isLocalServer(), local);
        // A second, remote host leaves the flag as it was: true stays true for the local names,
        // and false stays false for the others.
        connector->tryServer(QStringLiteral("192.0.2.1"), 1);
        QCOMPARE(connector->isLocalServer(), local);
        connector->disconnectFromServer();
    }

    void requests_stateEverySecondAndKillAndJobs_exactBytes()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        // Three lines are the first request and two polls. At one poll a second this takes about
        // two seconds, hence the longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(peer.lines().size() >= 3, 3 * kSlowMs);
        QCOMPARE(peer.lines().at(1), kStateRequest);
        QCOMPARE(peer.lines().at(2), kStateRequest);

        connector->killServer();
        // The second argument becomes the outer key and the Json its value, so this call sends
        // {"waxs": {"stop": 1}}.
        connector->runSaxsWaxs(Json{{"stop", 1}}, QStringLiteral("waxs"));
        connector->runSaxsWaxs(Json{{"speed", true}, {"sspeed", false}}, QStringLiteral("saxs"));
        // Waits for the request sent last. TCP keeps the order, so the kill and the first job have
        // arrived by then too.
        QTRY_VERIFY_WITH_TIMEOUT(
            peer.lines().contains(QByteArrayLiteral("{\"saxs\": {\"speed\": true, \"sspeed\": false}}\r\n")), kSlowMs);
        QList<QByteArray> sent = peer.lines();
        // Polls may fall between the other requests at any point. Removing them leaves a fixed
        // list, and the first request stays because its bytes differ.
        sent.removeAll(kStateRequest);
        QCOMPARE(sent, (QList<QByteArray>{QByteArrayLiteral("{\"state\": 1, \"runLocally\": true}\r\n"),
                                          QByteArrayLiteral("{\"kill\": 1}\r\n"),
                                          QByteArrayLiteral("{\"waxs\": {\"stop\": 1}}\r\n"),
                                          QByteArrayLiteral("{\"saxs\": {\"speed\": true, \"sspeed\": false}}\r\n")}));
    }

    void jobRequest_whileConnecting_isLost()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        connector->tryServer(QStringLiteral("127.0.0.1"), peer.port());
        // Nothing has turned the event loop since tryServer, so the socket is still connecting.
        // Both requests are dropped and not kept for later.
        connector->runSaxsWaxs(Json{{"stop", 1}}, QStringLiteral("saxs"));
        connector->killServer();
        // The second line has to be a poll. Had the two requests been queued, they would have come
        // out before it.
        QTRY_VERIFY_WITH_TIMEOUT(peer.lines().size() >= 2, 3 * kSlowMs);
        QCOMPARE(peer.lines().at(1), kStateRequest);
        // Looks at the raw bytes of the first connection, which would also show a request that was
        // only partly written.
        QVERIFY(!peer.bytes(0).contains("saxs"));
        QVERIFY(!peer.bytes(0).contains("kill"));
    }

    void retry_serverAppearsLater_connectsWithinAboutASecond()
    {
        TestPeer peer;
        // Listens only to learn a free port, then closes it, so the client's first attempts meet a
        // port where nobody answers.
        QVERIFY(peer.listen());
        const quint16 port = peer.port();
        peer.stopListening();
        auto connector = makeConnector();
        connector->tryServer(QStringLiteral("127.0.0.1"), port);
        QTest::qWait(1500); // a few refused attempts
        QCOMPARE(peer.connectionCount(), 0);
        QVERIFY(peer.listen(port));
        // The limit is tighter than kSlowMs because the delay is the point of this test: a retry
        // about once a second must succeed well within three.
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.lines().isEmpty(), kSlowMs);
        QCOMPARE(peer.lines().first(), QByteArrayLiteral("{\"state\": 1, \"runLocally\": true}\r\n"));
    }

    void serverCloses_stoppedStateEmitted_thenReconnectsWithFirstRequest()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        peer.sendLine(serverLine(5));
        SignalLog log(*connector);
        QTRY_COMPARE_WITH_TIMEOUT(log.events, QStringList{QStringLiteral("server:") + runningText(5)}, kSlowMs);

        peer.closeConnection();
        // A lost link gives an empty running-time text and then both job states, without any plot.
        // The comparison skips entry 0, the text of the five-minute response.
        const QStringList stopped{QStringLiteral("server:"), QStringLiteral("saxsState"), QStringLiteral("waxsState")};
        QTRY_COMPARE_WITH_TIMEOUT(log.events.mid(1), stopped, kSlowMs);
        // Nothing here calls tryServer again, so the second connection is the client's own doing.
        // It opens with the full first request and not with a plain poll.
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 2, kSlowMs);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.lines(1).isEmpty(), kSlowMs);
        QCOMPARE(peer.lines(1).first(), QByteArrayLiteral("{\"state\": 1, \"runLocally\": true}\r\n"));
    }

    void linkDrop_discardsTheUnfinishedLine()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        peer.send(QByteArrayLiteral("{\"server\": {\"startedTim"));
        // Gives the client time to read the fragment before the link goes down; otherwise there
        // might be nothing for it to discard.
        QTest::qWait(200);
        peer.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 2 && peer.isConnected(), kSlowMs);
        // The spy starts only after the reconnection, so it does not see the empty text that the
        // drop itself causes.
        QSignalSpy states(connector.get(), &Connector::serverStateSignal);
        // If the fragment had been kept, it would run together with this line into text that is
        // not JSON, and the three-minute text would never come.
        peer.send(serverLine(3));
        QTRY_COMPARE_WITH_TIMEOUT(serverTexts(states), QStringList{runningText(3)}, kSlowMs);
    }

    void disconnectFromServer_triesNothingUntilTryServer()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        QSignalSpy states(connector.get(), &Connector::serverStateSignal);
        connector->disconnectFromServer();
        QTRY_VERIFY_WITH_TIMEOUT(!peer.isConnected(), kSlowMs);
        // Disconnecting reports exactly one state, with an empty running-time text.
        QCOMPARE(serverTexts(states), QStringList{QString()});
        const int linesBefore = int(peer.lines(0).size());
        QTest::qWait(2500); // more than two retry and poll periods
        // Neither a new connection nor another poll may follow, which shows that both the retry
        // and the poll have stopped.
        QCOMPARE(peer.connectionCount(), 1);
        QCOMPARE(peer.lines(0).size(), linesBefore);

        // The same object can be used again: a new tryServer brings the connection back.
        connector->tryServer(QStringLiteral("127.0.0.1"), peer.port());
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 2, kSlowMs);
    }

    void framing_receivedBytes_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QStringList>("expected");
        const QString one = runningText(1);
        const QString two = runningText(2);
        const QByteArray line1 = serverLine(1);
        const QByteArray line2 = serverLine(2);
        QByteArray crlf1 = line1;
        // Puts the CR directly before the final LF, giving the line ending CR LF.
        crlf1.insert(crlf1.size() - 1, '\r');

        QTest::newRow("two responses in one write") << QList<QByteArray>{line1 + line2} << QStringList{one, two};
        // The cuts after 5 and 25 bytes fall inside the names "server" and "startedTimestamp", so
        // no piece is usable alone.
        QTest::newRow("one response over three writes")
            << QList<QByteArray>{line1.left(5), line1.mid(5, 20), line1.mid(25)} << QStringList{one};
        QTest::newRow("CR LF and LF") << QList<QByteArray>{crlf1 + line2} << QStringList{one, two};
        QTest::newRow("empty lines") << QList<QByteArray>{"\n\r\n" + line1} << QStringList{one};
        // This row and the next ones put unusable lines before a good one. A bad line must give no
        // signal and must not disturb the line after it.
        QTest::newRow("invalid UTF-8") << QList<QByteArray>{"{\"server\": {}, \"x\": \"\xff\xfe\"}\n" + line1}
                                       << QStringList{one};
        QTest::newRow("not JSON") << QList<QByteArray>{"{\"server\": \n" + line1} << QStringList{one};
        QTest::newRow("not an object") << QList<QByteArray>{"[1, 2]\n42\n\"text\"\nnull\ntrue\n" + line1}
                                       << QStringList{one};
        QTest::newRow("empty object") << QList<QByteArray>{"{}\n" + line1} << QStringList{one};
        // Each line has one member of the wrong type or without a usable value. NaN and -Infinity
        // are not standard JSON, though some writers emit them, and neither can serve as a start
        // time.
        QTest::newRow("members of other types") << QList<QByteArray>{"{\"server\": null}\n"
                                                                     "{\"server\": {}}\n"
                                                                     "{\"server\": {\"startedTimestamp\": \"5\"}}\n"
                                                                     "{\"server\": {\"startedTimestamp\": true}}\n"
                                                                     "{\"server\": {\"startedTimestamp\": NaN}}\n"
                                                                     "{\"server\": {\"startedTimestamp\": -Infinity}}\n"
                                                                     "{\"waxs\": 1}\n"
                                                                     "{\"saxs\": \"running\"}\n"
                                                                     "{\"errors\": \"boom\"}\n"
                                                                     "{\"warnings\": {\"a\": 1}}\n" +
                                                                     line1}
                                                << QStringList{one};
        // Replaces the closing braces so that the two members land beside "server". The line must
        // still be read, because its start time is valid: the two-minute text comes first, then
        // the one-minute text.
        QTest::newRow("NaN and Infinity elsewhere")
            << QList<QByteArray>{QByteArray(line2).replace("}}", "}, \"level\": NaN, \"top\": Infinity}") + line1}
            << QStringList{two, one};
        // A parser that calls itself for each level could run out of stack on 100000 nested arrays
        // or 50000 open braces. The client must survive both and read the next line.
        QTest::newRow("deep nesting") << QList<QByteArray>{QByteArray(100000, '[') + QByteArray(100000, ']') + "\n" +
                                                           QByteArray(50000, '{') + "\n" + line1}
                                      << QStringList{one};
    }
    void framing_receivedBytes()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QStringList, expected);
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        QSignalSpy states(connector.get(), &Connector::serverStateSignal);
        QSignalSpy errors(connector.get(), &Connector::errorsSignal);
        QSignalSpy warnings(connector.get(), &Connector::warningsSignal);
        QSignalSpy jobs(connector.get(), &Connector::waxsStateSignal);
        for (const QByteArray &bytes : writes) {
            peer.send(bytes);
            QTest::qWait(50); // lets the pieces arrive as separate reads where the system allows
        }
        // A last response marks the end of what was sent.
        peer.send(serverLine(7));
        expected.append(runningText(7));
        QTRY_COMPARE_WITH_TIMEOUT(serverTexts(states), expected, kSlowMs);
        // These counts mean something only after the seven-minute text has come: lines are handled
        // in order, so everything sent before it has been dealt with. The rows with "errors",
        // "warnings" or "waxs" of a wrong type rely on this.
        QCOMPARE(errors.count(), 0);
        QCOMPARE(warnings.count(), 0);
        QCOMPARE(jobs.count(), 0);
    }

    void framing_hundredMegabyteLine_isHandled()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        QSignalSpy states(connector.get(), &Connector::serverStateSignal);
        // The start time stands behind 100 MiB of padding, so the two-minute text appears only if
        // the line is kept whole to its end.
        QByteArray big = QByteArrayLiteral("{\"pad\": \"");
        big.append(QByteArray(100 << 20, 'a'));
        big.append(QByteArrayLiteral("\", \"server\": {\"startedTimestamp\": "));
        big.append(QByteArray::number(kNow - 120.0, 'f', 1) + QByteArrayLiteral("}}\n"));
        peer.send(big);
        // Lets go of the test's own hold on the large buffer before the long wait.
        big.clear();
        peer.send(serverLine(7));
        QTRY_COMPARE_WITH_TIMEOUT(serverTexts(states), (QStringList{runningText(2), runningText(7)}), 60000);
    }

    void dispatch_orderOfOneResponse()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        SignalLog log(*connector);
        // The members stand in the reverse of the order in which their signals are expected, so
        // the order must come from the Connector and not from the line. The running time is 121
        // minutes, which is 2 hours and 1 minute.
        const QByteArray full = "{\"warnings\": [\"w\"], \"errors\": [\"first\", \"second\"], "
                                "\"saxs\": {\"running\": true, \"timestamp\": 5}, "
                                "\"waxs\": {\"running\": false, \"timestamp\": 7}, "
                                "\"server\": {\"startedTimestamp\": " +
                                QByteArray::number(kNow - 121 * 60.0, 'f', 1) + "}}\n";
        peer.send(full);
        const QString server = QStringLiteral("server:Server is running for 2 hours and 1 minute");
        // Each plot comes before the state of its job, even for waxs, which is not running: a
        // timestamp not seen before is what brings the plot. The warning is missing because there
        // are errors.
        const QStringList first{server,
                                QStringLiteral("waxsPlot"),
                                QStringLiteral("waxsState"),
                                QStringLiteral("saxsPlot"),
                                QStringLiteral("saxsState"),
                                QStringLiteral("errors:1. first\n2. second")};
        QTRY_COMPARE_WITH_TIMEOUT(log.events, first, kSlowMs);

        // The same results again are not newer: only their states. Warnings show when errors are empty.
        log.events.clear();
        // Works on a copy, as replace changes the array in place. The timestamps 5 and 7 are
        // unchanged, so no plot is expected this time.
        peer.send(QByteArray(full).replace("[\"first\", \"second\"]", "[]"));
        const QStringList again{server, QStringLiteral("waxsState"), QStringLiteral("saxsState"),
                                QStringLiteral("warnings:1. w")};
        QTRY_COMPARE_WITH_TIMEOUT(log.events, again, kSlowMs);
    }

    void dispatch_messageTexts_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QStringList>("expected");
        // A response without a usable start time leaves the running-time text as it was: no server state.
        QTest::newRow("one error, no line feed") << QByteArray("{\"errors\": [\"Folder not found\"]}")
                                                 << QStringList{QStringLiteral("errors:1. Folder not found")};
        QTest::newRow("errors win over warnings")
            << QByteArray("{\"errors\": [\"e\"], \"warnings\": [\"w\"]}") << QStringList{QStringLiteral("errors:1. e")};
        QTest::newRow("numbered warnings") << QByteArray("{\"warnings\": [\"a\", \"b\", \"<b>c</b>\"]}")
                                           << QStringList{QStringLiteral("warnings:1. a\n2. b\n3. <b>c</b>")};
        // A message that is not a string is shown as its JSON text, with a space after the colon.
        // A string appears without quotes and with its escapes decoded.
        QTest::newRow("non-text messages")
            << QByteArray("{\"errors\": [12, null, {\"k\": 1.5}, \"\\u00e9\"]}")
            << QStringList{QStringLiteral("errors:1. 12\n2. null\n3. {\"k\": 1.5}\n4. \u00e9")};
        QTest::newRow("empty lists") << QByteArray("{\"errors\": [], \"warnings\": []}") << QStringList{};
        // An empty object counts as no state at all, while one with any member, as in the next
        // row, gives a state signal.
        QTest::newRow("empty job states") << QByteArray("{\"waxs\": {}, \"saxs\": {}}") << QStringList{};
        // A plot needs a numeric timestamp. Here waxs has none and saxs has a string, so both give
        // only their state.
        QTest::newRow("no timestamp, no plot")
            << QByteArray("{\"waxs\": {\"running\": true}, \"saxs\": {\"timestamp\": \"9\"}}")
            << QStringList{QStringLiteral("waxsState"), QStringLiteral("saxsState")};
        // null counts as absent, and a member of another type is skipped alone: the rest of the line stays.
        const QByteArray started =
            "\"server\": {\"startedTimestamp\": " + QByteArray::number(kNow - 120.0, 'f', 1) + "}";
        const QString server = QStringLiteral("server:") + runningText(2);
        QTest::newRow("null errors and warnings")
            << QByteArray("{" + started + ", \"waxs\": {\"running\": true}, \"errors\": null, \"warnings\": null}")
            << QStringList{server, QStringLiteral("waxsState")};
        QTest::newRow("null errors, warnings shown")
            << QByteArray("{\"errors\": null, \"warnings\": [\"w\"]}") << QStringList{QStringLiteral("warnings:1. w")};
        QTest::newRow("errors of another type, warnings shown")
            << QByteArray("{" + started + ", \"errors\": \"boom\", \"warnings\": [\"w\"]}")
            << QStringList{server, QStringLiteral("warnings:1. w")};
        QTest::newRow("warnings of another type")
            << QByteArray("{" + started + ", \"saxs\": {\"running\": true}, \"warnings\": {\"a\": 1}}")
            << QStringList{server, QStringLiteral("saxsState")};
        // The list and the number are skipped, yet the saxs state and the error from the same line
        // still come through.
        QTest::newRow("server and job states of other types")
            << QByteArray("{\"server\": [], \"waxs\": 1, \"saxs\": {\"running\": true}, \"errors\": [\"x\"]}")
            << QStringList{QStringLiteral("saxsState"), QStringLiteral("errors:1. x")};
        QTest::newRow("null server and job states")
            << QByteArray("{\"server\": null, \"waxs\": null, \"saxs\": null, \"warnings\": [\"w\"]}")
            << QStringList{QStringLiteral("warnings:1. w")};
        QTest::newRow("start time of another type")
            << QByteArray("{\"server\": {\"startedTimestamp\": \"5\"}, \"waxs\": {\"running\": true}}")
            << QStringList{QStringLiteral("waxsState")};
    }
    void dispatch_messageTexts()
    {
        QFETCH(QByteArray, response);
        QFETCH(QStringList, expected);
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        SignalLog log(*connector);
        // The rows carry no line end of their own, so they go out through sendLine; the marker
        // after them already has one.
        peer.sendLine(response);
        peer.send(serverLine(7));
        // With the marker as last entry, a row that expects nothing passes only if no other signal
        // came before it.
        expected.append(QStringLiteral("server:") + runningText(7));
        QTRY_COMPARE_WITH_TIMEOUT(log.events, expected, kSlowMs);
    }

    void messageBox_holdsBackResponsesButNotStateRequests()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        // The log is connected before the handler below, and slots run in the order of connection,
        // so "errors:" is noted before the box opens.
        SignalLog log(*connector);
        int requestsDuringBox = 0;
        // Stands in for the modal errors box: a nested event loop while the line is being handled.
        connect(connector.get(), &Connector::errorsSignal, this, [&] {
            const int before = int(peer.lines().size());
            // This response arrives while the errors signal is still being handled. It must wait,
            // so its text may appear only after "closed".
            peer.send(serverLine(4));
            QEventLoop loop;
            // 2.5 seconds span at least two poll periods. The check at the end asks for a single
            // request, which leaves room for a busy machine.
            QTimer::singleShot(2500, &loop, &QEventLoop::quit);
            loop.exec();
            requestsDuringBox = int(peer.lines().size()) - before;
            log.events.append(QStringLiteral("closed"));
        });
        peer.sendLine(QByteArrayLiteral("{\"errors\": [\"x\"]}"));
        QTRY_COMPARE_WITH_TIMEOUT(log.events,
                                  (QStringList{QStringLiteral("errors:1. x"), QStringLiteral("closed"),
                                               QStringLiteral("server:") + runningText(4)}),
                                  3 * kSlowMs);
        QVERIFY(requestsDuringBox >= 1);
    }

    void messageBox_clientStopsReadingSoTheServerSeesTheBacklog()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        auto connector = makeConnector();
        QVERIFY(link(*connector, peer));
        QSignalSpy states(connector.get(), &Connector::serverStateSignal);
        constexpr qint64 kLines = 64;
        const QByteArray filler = QByteArrayLiteral("{\"pad\": \"") + QByteArray(1 << 20, 'a') + "\"}\n";
        // The value -1 means that the box has not closed yet. The wait further down ends when the
        // real count replaces it.
        qint64 pendingWhileOpen = -1;
        connect(connector.get(), &Connector::errorsSignal, this, [&] {
            for (qint64 i = 0; i < kLines; ++i)
                peer.send(filler);
            // Queued behind the 64 lines of about 1 MiB, so its text can come only after the
            // client has read all of them.
            peer.send(serverLine(3));
            QEventLoop loop;
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            loop.exec();
            // Taken before the handler returns, while the client is still held up by the box.
            pendingWhileOpen = peer.pendingBytes();
        });
        peer.sendLine(QByteArrayLiteral("{\"errors\": [\"x\"]}"));
        QTRY_VERIFY_WITH_TIMEOUT(pendingWhileOpen >= 0, 3 * kSlowMs);
        // The kernel's socket buffers take some megabytes; the client itself holds about one.
        QVERIFY2(pendingWhileOpen > kLines / 2 * filler.size(), qPrintable(QString::number(pendingWhileOpen)));
        // Once the box is closed every line arrives whole.
        QTRY_COMPARE_WITH_TIMEOUT(serverTexts(states), QStringList{runningText(3)}, 6 * kSlowMs);
    }

    void runningTime_table_data()
    {
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<QString>("text");
        // Shortens the rows below: the name, the seconds since the server started, and the
        // expected text.
        const auto row = [](const char *name, double seconds, const char *text) {
            QTest::newRow(name) << seconds << QString::fromUtf8(text);
        };
        row("0", 0, "Server is running for 0 minute");
        // Part minutes are cut off and not rounded, so 59.9 seconds are still 0 minutes.
        row("59 s", 59.9, "Server is running for 0 minute");
        row("1", 60, "Server is running for 1 minute");
        row("2", 120.5, "Server is running for 2 minutes");
        row("59", 59 * 60 + 59.9, "Server is running for 59 minutes");
        row("60", 60 * 60, "Server is running for 1 hour and 0 minute");
        row("61", 61 * 60, "Server is running for 1 hour and 1 minute");
        row("121", 121 * 60, "Server is running for 2 hours and 1 minute");
        row("1439", 1439 * 60 + 30, "Server is running for 23 hours and 59 minutes");
        // From one day on, hours and minutes are both shown even when they are 0.
        row("1440", 1440 * 60, "Server is running for 1 day, 0 hour and 0 minute");
        row("1501", 1501 * 60, "Server is running for 1 day, 1 hour and 1 minute");
        // 2945 minutes are two days of 1440 and 65 left over, which makes 1 hour and 5 minutes.
        row("2945", 2945 * 60, "Server is running for 2 days, 1 hour and 5 minutes");
        // 1e9 seconds are 11574 days of 86400 with 6400 seconds left over: 1 hour, 46 minutes and
        // 40 seconds, which are dropped.
        QTest::newRow("from the epoch") << kNow << kSinceEpoch;
        row("30 s ahead", -30, "Server is running for 0 minute");
        // A server clock ahead of the client's gives no negative time.
        row("90 s ahead", -90, "Server is running for 0 minute");
        row("2 h ahead", -7200, "Server is running for 0 minute");
        // The difference is far beyond the range of any integer type, and the text must still say
        // 0 minutes.
        row("far future", -1e300, "Server is running for 0 minute");
    }
    void runningTime_table()
    {
        QFETCH(double, secondsAgo);
        QFETCH(QString, text);
        // Calls the formatter directly, with no server involved. Subtracting from kNow gives the
        // start time, so negative seconds mean a start in the client's future.
        QCOMPARE(makeConnector()->parseServerTimestamp(kNow - secondsAgo), text);
    }
};

// A core application without a GUI is enough here, since it supplies the event loop that sockets
// and timers need.
QTEST_GUILESS_MAIN(TestConnector)
#include "tst_connector.moc"
