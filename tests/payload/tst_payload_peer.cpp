// Payload preparation and result decoding as the Connector does them against a real loopback server:
// what the server receives for each kind of request, and what a newer result emits.
#include "compressor.h"
#include "connector.h"
#include "maskfile.h"
#include "testpeer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using ombrix::Connector;
using ombrix::Json;
using ombrix::NdArray;
using ombrix::test::TestPeer;

namespace {

constexpr int kSlowMs = 5000; // generous: the machine may be busy
// The status request that the Connector sends by itself. jobLines() drops lines equal to it byte
// for byte, so it has to change together with the Connector's wording.
const QByteArray kStateRequest = QByteArrayLiteral("{\"state\": 1}\r\n");

// True once the peer has received the Connector's first line, not merely when the connection
// stands. jobLines() removes that first line, so the tests call this before they send a job. The
// wait keeps the event loop running, which the sockets need.
bool link(Connector &connector, TestPeer &peer)
{
    connector.tryServer(QStringLiteral("127.0.0.1"), peer.port());
    return QTest::qWaitFor([&] { return peer.lines().size() >= 1; }, kSlowMs);
}

// The job requests the peer received, without the first request and the state polls.
QList<QByteArray> jobLines(const TestPeer &peer)
{
    QList<QByteArray> lines = peer.lines();
    // Needs at least one received line, which link() has made sure of.
    lines.removeFirst();
    lines.removeAll(kStateRequest);
    return lines;
}

// Sends `params` as a job and gives the parameter set as the peer received it, with its raw line.
Json sendJob(Connector &connector, TestPeer &peer, const Json &params, const QString &kind, QByteArray *raw = nullptr)
{
    // Counted before sending, so that the wait below ends with this job and not with one sent
    // earlier on the same connection.
    const qsizetype before = jobLines(peer).size();
    connector.runSaxsWaxs(params, kind);
    if (!QTest::qWaitFor([&] { return jobLines(peer).size() > before; }, kSlowMs))
        return Json();
    // Jobs are sent one at a time, so the last job line belongs to the call just made.
    const QByteArray line = jobLines(peer).last();
    if (raw)
        *raw = line;
    // The line wraps the parameters in an object under the kind, as in {"waxs": {"stop": 1}}; only
    // the inner object is returned.
    return Json::parse(line.toStdString()).at(kind.toStdString());
}

// Encoded with the wire module's own function, so the tests need not spell out the line format.
QByteArray responseLine(const Json &response)
{
    return QByteArray::fromStdString(ombrix::wire::encodeLine(response));
}

NdArray doubles(NdArray::Shape shape, std::vector<double> values)
{
    return NdArray::fromValues<double>(std::move(shape), std::span<const double>(values));
}

// Appends the name of every result, state and errors signal to `events`, in order.
void recordEvents(Connector &connector, QStringList &events)
{
    // The lambdas write to the caller's list by reference, so a test can clear it halfway and go
    // on recording. Using one list for all five signals is what makes their order visible;
    // separate spies would only give counts.
    QObject::connect(&connector, &Connector::waxsPlotSignal, [&] { events.append(QStringLiteral("waxsPlot")); });
    QObject::connect(&connector, &Connector::waxsStateSignal, [&] { events.append(QStringLiteral("waxsState")); });
    QObject::connect(&connector, &Connector::saxsPlotSignal, [&] { events.append(QStringLiteral("saxsPlot")); });
    QObject::connect(&connector, &Connector::saxsStateSignal, [&] { events.append(QStringLiteral("saxsState")); });
    QObject::connect(&connector, &Connector::errorsSignal, [&] { events.append(QStringLiteral("errors")); });
}

} // namespace

// Each test links its own Connector to its own peer on 127.0.0.1. In one direction sendJob()
// passes parameters through the Connector and returns what the peer received; in the other the
// peer sends a response line and the test watches the signals that follow. Both ends run in the
// test's event loop, so results are waited for and not read at once.
class TestPayloadPeer : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy stores signal arguments as QVariant, so both types are registered before a spy is
    // made.
    void initTestCase()
    {
        qRegisterMetaType<ombrix::Result>();
        qRegisterMetaType<Json>();
    }

    void stopAndSpeedRequests_travelUntouched()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        Connector connector;
        QVERIFY(link(connector, peer));
        QByteArray stop, speed;
        sendJob(connector, peer, Json{{"stop", 1}}, QStringLiteral("waxs"), &stop);
        sendJob(connector, peer, Json{{"speed", true}, {"sspeed", false}}, QStringLiteral("saxs"), &speed);
        // Compares the raw line, which fixes the spacing, the order of the members and the CR LF
        // end as well as the values.
        QCOMPARE(stop, QByteArrayLiteral("{\"waxs\": {\"stop\": 1}}\r\n"));
        QCOMPARE(speed, QByteArrayLiteral("{\"saxs\": {\"speed\": true, \"sspeed\": false}}\r\n"));
    }

    void fullRequest_filesAndMasksAsTheServerReceivesThem()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        Connector connector;
        // Set before the job is sent, since the conversion of the azimuth depends on it.
        connector.setBeamline(QStringLiteral("Marvek"));
        QVERIFY(link(connector, peer));
        QTemporaryDir dir;
        const QString emptyGeometry = dir.filePath(QStringLiteral("empty.poni"));
        QFile file(emptyGeometry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Opening and closing is enough to leave a file of zero bytes, which is not the same case
        // as a missing file.
        file.close();
        ombrix::MaskRecord record;
        record.mask = NdArray(ombrix::DType::Int8, {2, 2});
        record.mask.data<std::int8_t>()[3] = 1;
        record.frame = NdArray(ombrix::DType::Int32, {2, 2});
        const QString lower = dir.filePath(QStringLiteral("mask.omsk"));
        const QString upper = dir.filePath(QStringLiteral("MASK.OMSK"));
        QVERIFY(!ombrix::writeMaskFile(lower.toStdString(), record));
        // A copy of the same file, so that the case of the extension is the only difference
        // between the two masks.
        QVERIFY(QFile::copy(lower, upper));
        const std::string missing = dir.filePath(QStringLiteral("missing.spline")).toStdString();

        // One request brings together an empty file, an empty mask path and a spline path that
        // does not exist, and these take three different ways through the preparation.
        const Json params = {{"path", "/data"},        {"run", 1},          {"poni", emptyGeometry.toStdString()},
                             {"maskFile", ""},         {"spline", missing}, {"azimuth", {0.0, 90.0}},
                             {"azimuthChecked", false}};
        const Json sent = sendJob(connector, peer, params, QStringLiteral("saxs"));
        // Seven members go in and seven must arrive: nothing is dropped or added on the way.
        QCOMPARE(sent.size(), params.size());
        QVERIFY(!sent["poni"].get<std::string>().empty()); // the compressed empty text
        QCOMPARE(ombrix::decompress(sent["poni"].get<std::string>()), std::string());
        QCOMPARE(sent["maskFile"].get<std::string>(), std::string());
        // A file that is not there leaves its path in the request as typed.
        QCOMPARE(sent["spline"].get<std::string>(), missing);

        Json withMask = params;
        withMask["maskFile"] = upper.toStdString();
        // With the extension in capitals the file is not packed and its path is sent, although the
        // content is that of the good mask.
        QCOMPARE(sendJob(connector, peer, withMask, QStringLiteral("waxs"))["maskFile"].get<std::string>(),
                 upper.toStdString());
        withMask["maskFile"] = lower.toStdString();
        const std::optional<NdArray> mask = ombrix::decompressArray(
            sendJob(connector, peer, withMask, QStringLiteral("waxs"))["maskFile"].get<std::string>());
        // Element 3 is the one set above, row 1 and column 1 of the 2 by 2 mask. Checking element
        // 0 too rules out a mask that is filled throughout.
        QVERIFY(mask && mask->dtype() == ombrix::DType::UInt8 && mask->valueAt(3) == 1 && mask->valueAt(0) == 0);
    }

    void azimuth_dependsOnBeamlineAndKind_data()
    {
        QTest::addColumn<QString>("beamline");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("azimuth");
        // The only pair of the four whose limits change: 0 to 90 is sent as -90 to -0. The other
        // three rows start from the same limits and expect them back as they are.
        QTest::newRow("Marvek SAXS") << "Marvek"
                                     << "saxs" << QByteArray("\"azimuth\": [-90.0, -0.0]");
        QTest::newRow("Marvek WAXS") << "Marvek"
                                     << "waxs" << QByteArray("\"azimuth\": [0.0, 90.0]");
        QTest::newRow("TARQ SAXS") << "TARQ"
                                   << "saxs" << QByteArray("\"azimuth\": [0.0, 90.0]");
        QTest::newRow("TARQ WAXS") << "TARQ"
                                   << "waxs" << QByteArray("\"azimuth\": [0.0, 90.0]");
    }
    void azimuth_dependsOnBeamlineAndKind()
    {
        QFETCH(QString, beamline);
        QFETCH(QString, kind);
        QFETCH(QByteArray, azimuth);
        TestPeer peer;
        QVERIFY(peer.listen());
        Connector connector;
        connector.setBeamline(beamline);
        QVERIFY(link(connector, peer));
        QByteArray raw;
        sendJob(connector, peer, Json{{"run", 1}, {"azimuth", {0.0, 90.0}}}, kind, &raw);
        // Searched in the raw line, because the sign of -0.0 would be lost in a comparison of
        // numbers.
        QVERIFY2(raw.contains(azimuth), raw.constData());
    }

    void newerResult_patternAndFrameWin_plotBeforeStateWithTheSameObject()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        Connector connector;
        QVERIFY(link(connector, peer));
        QStringList events;
        recordEvents(connector, events);
        // The spies keep the arguments, while recordEvents() keeps only the names and their order.
        QSignalSpy plots(&connector, &Connector::saxsPlotSignal);
        QSignalSpy states(&connector, &Connector::saxsStateSignal);
        QFile edf(QStringLiteral(OMBRIX_TEST_DATA "/frames/edf_int8_le.edf"));
        QVERIFY(edf.open(QIODevice::ReadOnly));
        // Old and new forms are sent together with different content: data1d against pattern and
        // image against frame. The values checked below can come only from the newer ones.
        const Json saxs = {{"timestamp", 3.5},
                           {"chiFile", "a.chi"},
                           {"data1d", {ombrix::compressArray(doubles({2}, {9, 9}))}},
                           {"pattern", ombrix::compress("1 10 0.5\n2 20 0.25\n")},
                           {"image", ombrix::compressArray(doubles({1, 1}, {5}))},
                           {"frame", ombrix::compress(edf.readAll().toStdString())}};
        peer.send(responseLine({{"saxs", saxs}}));
        // The whole list is compared, so a wrong order shows as well as a missing signal. The
        // macro tries again until the list matches or the time is up.
        QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{QStringLiteral("saxsPlot"), QStringLiteral("saxsState")}),
                                  kSlowMs);
        const auto result = plots.at(0).at(0).value<ombrix::Result>();
        // at(0).at(0) is the first argument of the first emission. The state inside the plotted
        // result must equal the one that the state signal carries.
        QVERIFY(result.state == states.at(0).at(0).value<Json>());
        QVERIFY(result.state == saxs);
        // Two lines of three columns become three rows of two values: 1 2, then 10 20, then 0.5
        // 0.25.
        QVERIFY(std::get<NdArray>(*result.data1d) == doubles({3, 2}, {1, 2, 10, 20, 0.5, 0.25}));
        const NdArray &image = std::get<NdArray>(*result.image);
        // Type and shape are those of the EDF frame; the image sent beside it is a 1 by 1 array of
        // doubles.
        QCOMPARE(image.dtype(), ombrix::DType::Int8);
        QCOMPARE(image.shape(), (NdArray::Shape{5, 7}));
    }

    // The mend: a pattern that is not UTF-8 no longer ends the handling of its line.
    void patternNotUtf8_theRestOfTheLineIsHandled()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        Connector connector;
        QVERIFY(link(connector, peer));
        QStringList events;
        recordEvents(connector, events);
        QSignalSpy plots(&connector, &Connector::waxsPlotSignal);
        // One line carries three parts, and the bad pattern is in the one handled first, so the
        // signals for saxs and errors show that the handling went on. The byte 0xe9 opens a longer
        // UTF-8 sequence that the line end after it breaks off.
        const Json response = {{"waxs", {{"timestamp", 2}, {"pattern", ombrix::compress("1 2 \xe9\n")}}},
                               {"saxs", {{"timestamp", 2}, {"running", true}}},
                               {"errors", {"disk full"}}};
        peer.send(responseLine(response));
        QTRY_COMPARE_WITH_TIMEOUT(
            events,
            (QStringList{QStringLiteral("waxsPlot"), QStringLiteral("waxsState"), QStringLiteral("saxsPlot"),
                         QStringLiteral("saxsState"), QStringLiteral("errors")}),
            kSlowMs);
        // The waxs plot is still emitted, with NoArray in place of the curve.
        QVERIFY(std::holds_alternative<ombrix::NoArray>(*plots.at(0).at(0).value<ombrix::Result>().data1d));
    }

    void serverSwitch_lowerTimestampsPlotOnlyAfterExceedingTheHighest()
    {
        TestPeer first;
        QVERIFY(first.listen());
        Connector connector;
        QVERIFY(link(connector, first));
        QStringList events;
        recordEvents(connector, events);
        // The first result is plotted, and 100 becomes the highest timestamp seen for waxs.
        first.send(responseLine({{"waxs", {{"timestamp", 100}}}}));
        QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{QStringLiteral("waxsPlot"), QStringLiteral("waxsState")}),
                                  kSlowMs);

        TestPeer second;
        QVERIFY(second.listen());
        connector.tryServer(QStringLiteral("127.0.0.1"), second.port());
        // Waits until the new peer has been spoken to, since a response sent earlier would have no
        // connection to travel on.
        QVERIFY(QTest::qWaitFor([&] { return second.lines().size() >= 1; }, kSlowMs));
        // Drops the two events of the first server, so that the list below holds only what the
        // second one causes.
        events.clear();
        // The highest timestamp outlives the change of server. Thus 5 gives only a state signal,
        // and so does 100, which equals the highest but does not exceed it. Only 101 is plotted,
        // which makes four events for three responses.
        second.send(responseLine({{"waxs", {{"timestamp", 5}}}}));
        second.send(responseLine({{"waxs", {{"timestamp", 100}}}}));
        second.send(responseLine({{"waxs", {{"timestamp", 101}}}}));
        QTRY_COMPARE_WITH_TIMEOUT(events,
                                  (QStringList{QStringLiteral("waxsState"), QStringLiteral("waxsState"),
                                               QStringLiteral("waxsPlot"), QStringLiteral("waxsState")}),
                                  kSlowMs);
    }
};

// The sockets and the timed waits need an event loop but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestPayloadPeer)
#include "tst_payload_peer.moc"
