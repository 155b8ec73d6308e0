// The ombrix-server process on a loopback port, driven by raw sockets for framing and hostile input, and by
// the client's own Connector (request preparation, dispatch, result decoding) for jobs on live folders.
#include "connector.h"
#include "jobfixture.h"
#include "payload.h"
#include "serverprocess.h"

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace servertest;
using ombrix::Connector;
using ombrix::Result;
using ombrix::jobs::JobKind;

namespace {

constexpr int kSlowMs = 20000; // the machine may be busy

// Already ends in CR LF, so it can be sent as it is or appended to another complete line.
const QByteArray kStateLine = QByteArrayLiteral("{\"state\": 1}\r\n");

// The line writer adds the line ending, so several results of this function can be joined and sent
// in one write as separate messages.
QByteArray line(const Json &message)
{
    return QByteArray::fromStdString(ombrix::wire::encodeLine(message));
}

// Wraps the message under the name of its job kind: a stop for waxs becomes {"waxs": {"stop": 1}}.
QByteArray jobLine(JobKind kind, const Json &message)
{
    return line(Json{{ombrix::jobs::jobKindName(kind), message}});
}

double timestampOf(const Json &reply, const char *kind)
{
    return reply.at(kind).at("timestamp").get<double>();
}

// A missing count gives -1, which no expected count equals, so a poll goes on waiting instead of
// failing while a job has nothing to report. A missing kind still throws.
int totalOf(const Json &reply, const char *kind)
{
    return reply.at(kind).value("total", -1);
}

// Decodes a reply's job state as the client does; the rows and image shape of its result.
struct Decoded
{
    // Rows and imageDims stay at 0 when the state holds no such arrays, so a test for 3 rows or 2
    // dimensions also proves that they were present.
    std::size_t rows = 0, length = 0, imageDims = 0;
};
// Decoding goes through the client's own payload code, so a reply that the server finds correct
// but the client cannot unpack still fails the test.
Decoded decode(const Json &state, const char *kind)
{
    const Result result = ombrix::payload::unpackResponseArrays(state, kind, "TARQ");
    Decoded d;
    if (result.data1d) {
        if (const auto *rows = std::get_if<ombrix::DecodedRows>(&*result.data1d)) {
            d.rows = rows->size();
            for (const auto &row : *rows) {
                const auto *array = std::get_if<ombrix::NdArray>(&row);
                const std::size_t n = array && array->shape().size() == 1 ? array->shape()[0] : 0;
                d.length = d.length == 0 || d.length == n ? n : 0;
            }
        }
    }
    if (result.image)
        if (const auto *image = std::get_if<ombrix::NdArray>(&*result.image))
            d.imageDims = image->shape().size();
    return d;
}

// Sends state requests until `done` holds for a reply (which is returned), or the time is up.
template <class Predicate> std::optional<Json> pollUntil(RawClient &client, Predicate done, int timeoutMs = kSlowMs)
{
    QElapsedTimer timer;
    timer.start();
    // The limit is checked between requests, so a reply that is slow to come can carry the loop
    // past it.
    while (timer.elapsed() < timeoutMs) {
        // Each round is a real request that uses up its reply. Arrays come once per connection, so
        // a predicate that does not look for them lets them pass unseen, and later checks on the
        // same client must allow for that.
        Json reply = client.state();
        // Empty replies are skipped before the predicate runs, because the predicates use at(),
        // which throws on a missing key.
        if (!reply.empty() && done(reply))
            return reply;
        QTest::qWait(50);
    }
    return std::nullopt;
}

} // namespace

// Each test starts its own server process, so no job or connection state carries over from one to
// the next. Only the temporary folder and the configuration file in it are shared.
class TestServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commandLineErrorsEndWithStatus2();
    void framing();
    void overlongLineClosesOnlyItsConnection();
    void garbageNeverStopsTheServer();
    void errorsOnceAndOnlyToTheSender();
    void primingGivesNoErrors();
    void resultsOncePerConnectionAndJobControl();
    void speedAndSuperSpeed();
    void stuckReaderGetsNoBacklogOfImages();
    void liveFolderThroughTheClient();
    void killEndsTheServerAndTheClientRetries();
    void terminationSignalEndsTheServer();

private:
    // Valid only once initTestCase has set the configuration path. Tests that need a fixed port
    // append it to this list.
    QStringList arguments() const { return {QStringLiteral("--config"), m_config}; }
    // A data folder with `frames` frames already in it.
    std::string dataFolder(const QString &name, int frames = 0);

    QTemporaryDir m_dir;
    QString m_config;
};

// Qt Test runs this before the other slots and skips them if it fails, so they can rely on the
// configuration file being there.
void TestServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_config = m_dir.filePath(QStringLiteral("test.conf"));
    QFile file(m_config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Other tests depend on these values: the 1 MiB line bound sets the sizes in the overlong line
    // test, and the stability time of 100 ms must stay below the 400 ms pause in the live folder
    // test.
    file.write("[server]\nmaxLineMiB = 1\n"
               "[watcher]\npollMs = 10\nstableMs = 100\ngiveUpMs = 3000\nmulticolumnMs = 0\n");
}

// Frame i is named frame_i.edf and made with the value 1.0 + i. All tests share one temporary
// folder and an existing subfolder is reused with its contents, so each caller needs a name of its
// own or the frame counts will not match.
std::string TestServer::dataFolder(const QString &name, int frames)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(path);
    for (int i = 0; i < frames; ++i)
        jobtest::writeFrame(path.toStdString() + "/frame_" + std::to_string(i) + ".edf", jobtest::frame(1.0 + i), {},
                            10 - i);
    return path.toStdString();
}

void TestServer::commandLineErrorsEndWithStatus2()
{
    // This server has to stay alive through the loop, since it is what keeps the port of the first
    // case in use.
    ServerProcess first(arguments());
    QVERIFY(first.started());
    struct Case
    {
        const char *name;
        QStringList arguments;
    };
    const QString taken = QString::number(first.port());
    for (const Case &c : {Case{"port in use", {QStringLiteral("--port"), taken}},
                          Case{"unknown option", {QStringLiteral("--frobnicate")}},
                          Case{"bad address", {QStringLiteral("--listen"), QStringLiteral("nowhere")}}}) {
        QProcess process;
        process.start(QStringLiteral(OMBRIX_SERVER_PATH), c.arguments);
        // Each process must end by itself. One that accepted its arguments and began to serve
        // would run into the ten second limit and fail here.
        QVERIFY2(process.waitForFinished(10000), c.name);
        QVERIFY2(process.exitCode() == 2, c.name);
        const QByteArray err = process.readAllStandardError();
        // Exactly one complete line of explanation is expected. The text itself serves as the
        // failure message, so a longer output can be read in the test log.
        QVERIFY2(err.count('\n') == 1 && err.endsWith('\n'), err.constData());
        QVERIFY2(process.readAllStandardOutput().isEmpty(), c.name);
    }
}

void TestServer::framing()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());

    // The first request in single bytes: one reply.
    RawClient bytewise(server.port());
    // The server has to collect bytes until the line feed. Answering on each arrival, or dropping
    // a partial line, would give more or fewer replies than the one expected.
    for (const char byte : QByteArrayLiteral("{\"state\": 1, \"runLocally\": true}\r\n")) {
        if (byte)
            bytewise.send(QByteArray(1, byte));
    }
    QVERIFY(bytewise.reply());
    // That nothing more comes can only be shown by waiting: 300 ms without a second reply counts
    // as none.
    QVERIFY(!bytewise.reply(300));

    // Two requests in one write, LF and CR LF: two replies, with the same server start time.
    RawClient joined(server.port());
    joined.send(QByteArrayLiteral("{\"state\": 1}\n{\"state\": 1}\r\n"));
    // The declarators are evaluated from left to right, so a holds the first reply and b the
    // second.
    const auto a = joined.reply(), b = joined.reply();
    QVERIFY(a && b);
    QVERIFY(!joined.reply(300));
    QVERIFY(a->at("server") == b->at("server"));

    // Job, stop, speed and kill-less messages get no reply of their own.
    joined.send(jobLine(JobKind::Waxs, {{"stop", 1}}) + jobLine(JobKind::Saxs, {{"speed", false}, {"sspeed", false}}));
    // Neither of the two messages contains a state request, so the connection has to stay silent
    // for the whole half second.
    QVERIFY(!joined.reply(500));
}

void TestServer::overlongLineClosesOnlyItsConnection()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());
    // Both are connected before the bad line is sent, so the bystander shows that an existing
    // connection survives, while the one opened at the end shows that the server still accepts new
    // ones.
    RawClient hostile(server.port()), bystander(server.port());
    // Just under the 1 MiB bound is still read as a line (and skipped as garbage).
    hostile.send(QByteArray((1 << 20) - 1, 'x') + '\n');
    // The line was 1,048,575 characters plus the line feed, 1,048,576 bytes in all. A state reply
    // afterwards proves that the connection stayed open and that reading went on at the next line.
    QVERIFY(!hostile.state().empty());
    // Over it without a line feed: the link closes.
    hostile.send(QByteArray((1 << 20) + 16, 'y'));
    // Sixteen bytes over the bound and no line feed: the server must act on the length alone,
    // without waiting for a line end that may never come.
    QVERIFY(hostile.closedByServer());
    QVERIFY(!bystander.state().empty());
    RawClient later(server.port());
    QVERIFY(!later.state().empty());
}

void TestServer::garbageNeverStopsTheServer()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());
    RawClient client(server.port());
    // A mix of broken JSON, valid JSON that is not an object, bytes that are not UTF-8, deep
    // nesting, and known keys with values of the wrong type. The entries with a state key are all
    // malformed, so none of them may be answered.
    const QList<QByteArray> hostile{
        "garbage",
        "[1, 2, 3]",
        "",
        "\"text\"",
        "{\"state\": ",
        "\xff\xfe{\"state\": 1}",
        "{\"waxs\": 5, \"saxs\": [1]}",
        "{\"waxs\": {\"run\": \"yes\", \"path\": 7, \"poni\": {\"a\": 1}}}",
        "{\"saxs\": {\"run\": 1, \"bins\": -5, \"azimuth\": \"x\", \"threads\": 1e300}}",
        "{\"waxs\": {\"speed\": \"fast\"}}",
        "{\"waxs\": {\"stop\": null}}",
        "{\"kill\": \"now\"}",
        "{\"kill\": 0}",
        "{\"state\": NaN}",
        QByteArray(300, '[') + QByteArray(300, ']'),
        "{\"unknown\": {\"nested\": [true, null]}}",
    };
    // Every entry gets its own line end, including the one cut off in mid object, so that a bad
    // line cannot swallow the next.
    for (const QByteArray &garbage : hostile)
        client.send(garbage + "\r\n");
    // Every reply so far was well-formed (checked on reading); the server still answers, once.
    const Json reply = client.state();
    QVERIFY(!reply.empty());
    // Had any of the bad lines been answered, state() would have returned that reply and the real
    // one would turn up here as an extra.
    QVERIFY(!client.reply(300));
    // Two of the lines carry a kill key, with "now" and 0 as values. Neither may end the process.
    QCOMPARE(server.process().state(), QProcess::Running);
}

void TestServer::errorsOnceAndOnlyToTheSender()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());
    RawClient sender(server.port()), other(server.port());
    // The job and the state request go out in one write, so the error has to be ready by the time
    // the very next line is answered, not some polls later.
    sender.send(jobLine(JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, "/nonexistent/folder")) + kStateLine);
    const auto first = sender.reply();
    QVERIFY(first);
    QVERIFY(first->contains("errors"));
    QVERIFY(first->at("errors").size() >= 1);
    QVERIFY(first->at("waxs").at("running") == Json(false));
    // The sender's second reply must be free of errors because the first one delivered them. The
    // other connection, open the whole time, must not see them even in its first reply.
    QVERIFY(!sender.state().contains("errors"));
    QVERIFY(!other.state().contains("errors"));
}

void TestServer::primingGivesNoErrors()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());
    RawClient client(server.port());
    std::ifstream priming(OMBRIX_TEST_DATA "/requests/priming.jsonl");
    std::string request;
    // getline removes the line feed, so each request gets a CR LF again before it is sent.
    while (std::getline(priming, request))
        client.send(QByteArray::fromStdString(request) + "\r\n");
    // A single request after all the priming lines is enough: errors wait for the next state
    // reply, so anything the lines had caused would show up in this one.
    const Json reply = client.state();
    QVERIFY(!reply.contains("errors"));
    QVERIFY(!reply.contains("warnings"));
    QVERIFY(reply.at("waxs").at("running") == Json(false));
}

void TestServer::resultsOncePerConnectionAndJobControl()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());
    const std::string folder = dataFolder(QStringLiteral("once"), 3);
    RawClient client(server.port());
    client.send(jobLine(JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder)));
    // Stops at the first reply with arrays, which may belong to any of the three frames. The count
    // is therefore not checked yet.
    const auto withArrays = pollUntil(client, [](const Json &r) { return r.at("waxs").contains("data1d"); });
    QVERIFY(withArrays);
    const Json &state = withArrays->at("waxs");
    QVERIFY(state.at("running") == Json(true));
    const Decoded decoded = decode(state, "waxs");
    QCOMPARE(decoded.rows, std::size_t(3));
    QVERIFY(decoded.length > 0);
    QCOMPARE(decoded.imageDims, std::size_t(2));

    // Wait until all three are done, then the result stays: arrays never again on this connection. The
    // later results may have come with the replies polled meanwhile, so time stamps count from the last one.
    const auto done = pollUntil(client, [](const Json &r) { return totalOf(r, "waxs") == 3; });
    QVERIFY(done);
    double last = timestampOf(*done, "waxs");
    // The count can reach 3 while the last result is still being encoded, so the time stamp may
    // yet rise in these rounds. It must never fall, and each rise must bring arrays.
    for (int i = 0; i < 3; ++i) {
        const Json reply = client.state();
        const double t = timestampOf(reply, "waxs");
        QVERIFY(t >= last);
        QVERIFY2(t == last || reply.at("waxs").contains("data1d"), "a newer time stamp without arrays");
        last = t;
    }
    // By now the newest arrays have been delivered, so this reply must repeat the time stamp and
    // leave the arrays out.
    const Json steady = client.state();
    QCOMPARE(timestampOf(steady, "waxs"), last);
    QVERIFY(!steady.at("waxs").contains("data1d"));
    QVERIFY(!steady.at("waxs").contains("image"));
    QVERIFY(!steady.at("saxs").contains("data1d"));

    // A second connection gets the current result once.
    RawClient second(server.port());
    const Json fresh = second.state();
    // Arrays sent to the first connection do not count for this one: its first reply has the
    // current result and its second no longer does.
    QCOMPARE(timestampOf(fresh, "waxs"), last);
    QCOMPARE(decode(fresh.at("waxs"), "waxs").rows, std::size_t(3));
    QVERIFY(!second.state().at("waxs").contains("data1d"));

    // Priming while running leaves the job running on its folder.
    const Json primed = jobtest::request(JobKind::Waxs, {{"path", "/elsewhere"}, {"run", 0}});
    // The request names another folder but has run set to 0. It must neither stop the job nor move
    // it, which the running flag and path below confirm.
    client.send(jobLine(JobKind::Waxs, primed));
    const Json afterPriming = client.state();
    QVERIFY(!afterPriming.contains("errors"));
    QVERIFY(afterPriming.at("waxs").at("running") == Json(true));
    QVERIFY(afterPriming.at("waxs").at("path") == Json(folder));

    // A new frame is taken, once.
    jobtest::writeFrame(folder + "/frame_new.edf", jobtest::frame(7.0));
    const auto fourth = pollUntil(client, [](const Json &r) { return totalOf(r, "waxs") == 4; });
    QVERIFY(fourth);
    // The total counts frames done and has reached 4; all must be 4 as well, or the new file was
    // found more than once.
    QVERIFY(fourth->at("waxs").at("all") == Json(4));

    // Stop: running false, counts kept; stopping again changes nothing.
    client.send(jobLine(JobKind::Waxs, {{"stop", 1}}));
    // The limit is 3 s here instead of the usual 20 s, so a job that takes long to stop fails the
    // test.
    const auto stopped = pollUntil(
        client, [](const Json &r) { return r.at("waxs").at("running") == false; }, 3000);
    QVERIFY(stopped);
    QCOMPARE(totalOf(*stopped, "waxs"), 4);
    client.send(jobLine(JobKind::Waxs, {{"stop", 1}}));
    // This request follows the second stop on the same connection, so its reply already shows any
    // effect that stop had.
    const Json again = client.state();
    QVERIFY(!again.contains("errors"));
    QCOMPARE(totalOf(again, "waxs"), 4);
}

void TestServer::speedAndSuperSpeed()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());
    const std::string folder = dataFolder(QStringLiteral("speed"), 1);
    RawClient client(server.port());
    client.send(jobLine(JobKind::Saxs, jobtest::runRequest(JobKind::Saxs, folder, {{"speed", true}})));
    const auto fast = pollUntil(client, [](const Json &r) { return r.at("saxs").contains("data1d"); });
    QVERIFY(fast);
    QVERIFY(!fast->at("saxs").contains("image"));
    // Speed mode drops only the image; the three rows of the pattern must still arrive.
    QCOMPARE(decode(fast->at("saxs"), "saxs").rows, std::size_t(3));

    // Super speed: counts advance, no arrays, the time stamp stays at the last arrays sent.
    const double before = timestampOf(*fast, "saxs");
    client.send(jobLine(JobKind::Saxs, {{"speed", true}, {"sspeed", true}}));
    // The reply is not looked at, but waiting for it makes sure that the super speed message has
    // been handled before new frames appear. Otherwise the first of them could still be sent with
    // arrays.
    client.state();
    for (int i = 1; i <= 3; ++i)
        jobtest::writeFrame(folder + "/super_" + std::to_string(i) + ".edf", jobtest::frame(2.0 + i));
    // The predicate throws on arrays because returning false would just poll on past the bad
    // reply. The expected count is the one frame from before plus three new ones, 4.
    const auto counted = pollUntil(client, [](const Json &r) {
        if (r.at("saxs").contains("data1d") || r.at("saxs").contains("image"))
            throw std::runtime_error("arrays with super speed");
        return totalOf(r, "saxs") == 4;
    });
    QVERIFY(counted);
    QCOMPARE(timestampOf(*counted, "saxs"), before);

    // Back to normal speed: the next result comes with its arrays and a newer time stamp.
    client.send(jobLine(JobKind::Saxs, {{"speed", false}, {"sspeed", false}}));
    jobtest::writeFrame(folder + "/normal.edf", jobtest::frame(9.0));
    // Earlier replies on this connection had no image, in speed as well as super speed mode, so an
    // image can only come from a frame handled after the switch back.
    const auto normal = pollUntil(client, [](const Json &r) { return r.at("saxs").contains("image"); });
    QVERIFY(normal);
    QVERIFY(timestampOf(*normal, "saxs") > before);
    QCOMPARE(decode(normal->at("saxs"), "saxs").imageDims, std::size_t(2));
}

void TestServer::stuckReaderGetsNoBacklogOfImages()
{
    // Megapixel frames of noise, so that every result's image is megabytes on the wire.
    constexpr std::size_t kSide = 1024;
    constexpr int kFrames = 24;
    const QString poni = m_dir.filePath(QStringLiteral("stuck.poni"));
    // The geometry has to match the generated frames: 1024 by 1024 pixels of 7.5e-05 m. The offset
    // of 0.04 m falls near pixel 533 on both axes, well inside the image.
    jobtest::writeBytes(poni.toStdString(),
                        "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 7.5e-05, \"pixel2\": "
                        "7.5e-05, \"max_shape\": [1024, 1024]}\nDistance: 0.2\nPoni1: 0.04\nPoni2: 0.04\nRot1: 0\n"
                        "Rot2: 0\nRot3: 0\nWavelength: 1e-10\n");
    const std::string folder = dataFolder(QStringLiteral("stuck"));
    // A fixed seed gives the same noise, and so about the same amount of data, on every run.
    std::mt19937 random(7);
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) {
        // Each pixel gets 16 random bits in a 32-bit value, from 0 to 65535. That is 4 MiB of raw
        // data per image, of which about 2 MiB is pure noise that no compression can remove.
        ombrix::NdArray image(ombrix::DType::Int32, {kSide, kSide});
        std::int32_t *p = image.data<std::int32_t>();
        for (std::size_t k = 0; k < kSide * kSide; ++k)
            p[k] = std::int32_t(random() & 0xffff);
        frames.push_back(framekit::toEdf(image, {}));
    }

    ServerProcess server(arguments());
    QVERIFY(server.started());
    RawClient control(server.port());
    // The stuck client: it keeps asking, as the client's timer does behind a message box, but reads nothing.
    RawClient stuck(server.port(), 64 << 10);
    QVERIFY(stuck.connected());

    // Started before any frame exists, so that the results come one after another while the stuck
    // client goes on asking.
    control.send(jobLine(
        JobKind::Waxs,
        jobtest::request(JobKind::Waxs,
                         {{"path", folder}, {"run", 1}, {"poni", poni.toStdString()}, {"normalization", "None"}})));
    // Goes up only after a round that has sent a request, because the break skips both. It
    // therefore equals the number of replies the stuck client is owed.
    int requests = 0;
    QElapsedTimer timer;
    timer.start();
    // A frame every 100 ms, a request every 20 ms: each result would be sent were the backlog not watched.
    for (int written = 0; timer.elapsed() < kSlowMs; ++requests) {
        // The conditions are ordered so that the control connection is asked only on every fifth
        // round and only once all 24 frames are written.
        if (requests % 5 == 0 && written == kFrames && totalOf(control.state(), "waxs") == kFrames)
            break;
        if (requests % 5 == 0 && written < kFrames) {
            // Names run from frame_100 to frame_123. Starting at 100 keeps them equally long, so
            // sorting by name gives the order of writing.
            const std::string name = "frame_" + std::to_string(100 + written);
            jobtest::writeBytes(folder + "/." + name, frames[std::size_t(written) % frames.size()]);
            // The frame is written under a dotted name without the extension and then renamed
            // within the folder, so a file ending in .edf is complete from the moment it appears.
            std::filesystem::rename(folder + "/." + name, folder + "/" + name + ".edf");
            ++written;
        }
        stuck.send(kStateLine);
        QTest::qWait(20);
    }
    const Json last = control.state();
    // The loop also ends when its time is up, so this tells a finished job from one that ran out
    // of time.
    QCOMPARE(totalOf(last, "waxs"), kFrames);

    // Reading again, it gets one reply per request; images only from before its backlog grew, and the
    // newest result once it has caught up.
    stuck.readFreely();
    int replies = 0;
    // The count is tested first, so no time is spent waiting for a reply beyond the last request.
    while (replies < requests && stuck.reply(kSlowMs))
        ++replies;
    QCOMPARE(replies, requests);
    // One more request after the backlog has drained. Its time stamp must match the control
    // connection's, which shows that images held back earlier do not leave this client on an old
    // result.
    const Json caughtUp = stuck.state();
    QCOMPARE(timestampOf(caughtUp, "waxs"), timestampOf(last, "waxs"));
    // If every result had been sent, 24 images of at least 2 MiB each would make 48 MiB or more.
    // The bound of 24 MiB leaves room for the images sent before the backlog grew, and for the
    // small replies.
    QVERIFY2(stuck.repliedBytes() < qint64(24) << 20,
             qPrintable(QStringLiteral("%1 bytes in %2 replies").arg(stuck.repliedBytes()).arg(replies)));
}

void TestServer::liveFolderThroughTheClient()
{
    ServerProcess server(arguments());
    QVERIFY(server.started());
    const std::string folder = dataFolder(QStringLiteral("live"));
    const QString poni = m_dir.filePath(QStringLiteral("live.poni"));
    jobtest::writeBytes(poni.toStdString(), jobtest::kPoni);

    Connector connector;
    // The spies are attached before the connector is told of the server, so that no early signal
    // is missed.
    QSignalSpy plots(&connector, &Connector::waxsPlotSignal);
    QSignalSpy states(&connector, &Connector::waxsStateSignal);
    QSignalSpy errors(&connector, &Connector::errorsSignal);
    QSignalSpy warnings(&connector, &Connector::warningsSignal);
    connector.tryServer(QStringLiteral("127.0.0.1"), server.port());
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), kSlowMs);

    Json run = jobtest::request(
        JobKind::Waxs, {{"path", folder}, {"run", 1}, {"poni", poni.toStdString()}, {"normalization", "None"}});
    connector.runSaxsWaxs(run, QStringLiteral("waxs"));

    // Frames one by one; the third arrives in two pieces with a pause longer than the watcher's
    // stability time between them.
    std::vector<std::string> names;
    // Each round waits for its frame to be counted and then plotted. Without this a newer result
    // could replace an older one between two polls, and not every frame would reach the plots.
    for (int i = 0; i < 4; ++i) {
        const std::string path = folder + "/live_" + std::to_string(i) + ".edf";
        const std::string bytes = framekit::toEdf(jobtest::frame(1.0 + i), {});
        if (i == 2) {
            jobtest::writeBytes(path, bytes.substr(0, bytes.size() / 2));
            // 400 ms is four times the configured stability time, so the half-written file looks
            // finished to the watcher. The frame must still end up as one good result, without an
            // error or warning.
            QTest::qWait(400);
            // The temporary stream is closed at the end of this statement, so the rest of the file
            // is written out before the waiting below begins.
            std::ofstream(path, std::ios::binary | std::ios::app) << bytes.substr(bytes.size() / 2);
        } else {
            jobtest::writeBytes(path, bytes);
        }
        names.push_back(path);
        const int expected = i + 1;
        // The latest state must show exactly the frames written so far, 3 after the one that came
        // in two pieces. Counting the halves separately would give 4 and never match.
        QTRY_VERIFY_WITH_TIMEOUT(
            !states.isEmpty() && states.constLast().at(0).value<Json>().value("total", 0) == expected, kSlowMs);
        // The client plots each frame's result: wait for its pattern before writing the next.
        QTRY_VERIFY_WITH_TIMEOUT(
            !plots.isEmpty() && plots.constLast().at(0).value<Result>().state.value("imageFile", "") == path, kSlowMs);
    }
    // Leaves time for a late second count, an extra plot or a delayed message to arrive before the
    // totals are checked.
    QTest::qWait(1500);
    const Json last = states.constLast().at(0).value<Json>();
    QCOMPARE(last.value("total", 0), 4);
    QCOMPARE(last.value("all", 0), 4);
    // The message is read only when the spy has one, since constFirst() must not be called on an
    // empty list.
    for (const QSignalSpy *messages : {&errors, &warnings})
        QVERIFY2(messages->isEmpty(), messages->isEmpty() ? "" : qPrintable(messages->constFirst().at(0).toString()));

    // Every plotted result is whole and newer than the one before.
    double previous = 0;
    std::set<std::string> plotted;
    for (const QList<QVariant> &arguments : plots) {
        const Result result = arguments.at(0).value<Result>();
        const double t = result.state.at("timestamp").get<double>();
        // Strictly newer, so the same result plotted twice fails. Starting from 0 also rejects a
        // plot made from the time stamp that stands for no result.
        QVERIFY(t > previous);
        previous = t;
        QVERIFY(result.data1d && std::holds_alternative<ombrix::DecodedRows>(*result.data1d));
        QCOMPARE(std::get<ombrix::DecodedRows>(*result.data1d).size(), std::size_t(3));
        QVERIFY(result.image && std::holds_alternative<ombrix::NdArray>(*result.image));
        QCOMPARE(std::get<ombrix::NdArray>(*result.image).shape(),
                 (std::vector<std::size_t>{jobtest::kRows, jobtest::kCols}));
        plotted.insert(result.state.at("imageFile").get<std::string>());
    }
    // Equality in both directions: no frame is missing from the plots and no plot names a file
    // that was not written.
    QCOMPARE(plotted, std::set<std::string>(names.begin(), names.end()));

    // The last pattern equals what the command-line integrator makes of the same frame.
    const Result lastResult = plots.constLast().at(0).value<Result>();
    QProcess integrate;
    // The integrator gets the same geometry file and the last frame, and writes its table to
    // standard output, where it is read below.
    integrate.start(QStringLiteral(OMBRIX_INTEGRATE_PATH),
                    {QStringLiteral("--poni"), poni, QStringLiteral("--units"), QStringLiteral("t"),
                     QStringLiteral("-o"), QStringLiteral("-"), QString::fromStdString(names.back())});
    QVERIFY(integrate.waitForFinished(kSlowMs));
    QCOMPARE(integrate.exitCode(), 0);
    std::vector<std::vector<double>> table(3);
    for (const QByteArray &row : integrate.readAllStandardOutput().split('\n')) {
        if (row.trimmed().isEmpty() || row.startsWith('#'))
            continue;
        // simplified() reduces each run of blanks to one space, so padded columns still split into
        // exactly three fields.
        const QList<QByteArray> fields = row.simplified().split(' ');
        QCOMPARE(fields.size(), 3);
        for (int c = 0; c < 3; ++c)
            table[std::size_t(c)].push_back(fields[c].toDouble());
    }
    const auto &rows = std::get<ombrix::DecodedRows>(*lastResult.data1d);
    for (std::size_t c = 0; c < 3; ++c) {
        const auto &sent = std::get<ombrix::NdArray>(rows[c]);
        // Equal lengths are required before comparing, since the loop below uses the table's index
        // for both sides.
        QCOMPARE(sent.shape()[0], table[c].size());
        for (std::size_t k = 0; k < table[c].size(); ++k) {
            // The table has 9 significant digits.
            const double a = sent.valueAt(k), b = table[c][k];
            // Rounding to 9 significant digits changes a value by at most 5e-9 of its size, the
            // worst case being a value just above a power of ten. The relative bound of 1e-8
            // allows twice that.
            QVERIFY2(
                std::abs(a - b) <= 1e-8 * std::max(std::abs(a), std::abs(b)) + 1e-300,
                qPrintable(
                    QStringLiteral("column %1 row %2: %3 vs %4").arg(c).arg(k).arg(a, 0, 'g', 17).arg(b, 0, 'g', 17)));
        }
    }
}

void TestServer::killEndsTheServerAndTheClientRetries()
{
    // Held by pointer because the test later replaces it with a second server on the same port.
    auto server = std::make_unique<ServerProcess>(arguments());
    QVERIFY(server->started());
    const quint16 port = server->port();
    Connector connector;
    QSignalSpy serverStates(&connector, &Connector::serverStateSignal);
    connector.tryServer(QStringLiteral("127.0.0.1"), port);
    // An empty serverRunning string means that the client has no running server. Waiting for a
    // filled one makes sure the connection is up before the kill is sent.
    QTRY_VERIFY_WITH_TIMEOUT(
        !serverStates.isEmpty() &&
            !serverStates.constLast().at(0).value<Json>().at("serverRunning").get<std::string>().empty(),
        kSlowMs);
    RawClient bystander(port);
    QVERIFY(!bystander.state().empty());

    connector.killServer();
    // This wait keeps the event loop running, which both the sending of the kill and the update of
    // the process state may need.
    QTRY_VERIFY_WITH_TIMEOUT(server->process().state() == QProcess::NotRunning, kSlowMs);
    // Exit code 0 shows an orderly end rather than a crash. The bystander, which did not ask for
    // it, has its connection closed as well.
    QCOMPARE(server->waitForExit(), 0);
    QVERIFY(bystander.closedByServer());
    // The client's lamp turns red...
    QTRY_VERIFY_WITH_TIMEOUT(
        serverStates.constLast().at(0).value<Json>().at("serverRunning").get<std::string>().empty(), kSlowMs);
    // ...and it connects again once a server is back on the port.
    server = std::make_unique<ServerProcess>(arguments() << QStringLiteral("--port") << QString::number(port));
    QVERIFY(server->started());
    // tryServer is not called again, so a filled string here can only come from the connector's
    // own retries.
    QTRY_VERIFY_WITH_TIMEOUT(
        !serverStates.constLast().at(0).value<Json>().at("serverRunning").get<std::string>().empty(), kSlowMs);
}

void TestServer::terminationSignalEndsTheServer()
{
    // Both signals must end the server in the same way. Each round has its own process and its own
    // folder, named after the signal number.
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        ServerProcess server(arguments());
        QVERIFY(server.started());
        const std::string folder = dataFolder(QStringLiteral("signal%1").arg(signalNumber), 2);
        RawClient client(server.port());
        client.send(jobLine(JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder)));
        // The job has to be running when the signal is sent, so that the shutdown is tested with
        // work in progress and not on an idle server.
        QVERIFY(client.state().at("waxs").at("running") == true);
        ::kill(pid_t(server.process().processId()), signalNumber);
        // Without a handler these signals would end the process abnormally, so code 0 shows that
        // the server caught the signal and left through its normal exit.
        QCOMPARE(server.waitForExit(), 0);
        QVERIFY(client.closedByServer());
    }
}

// Creates an application object without a display, so the tests can run on a machine without a
// screen and still have the event loop that the signals and waits need.
QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
