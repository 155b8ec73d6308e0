// Assembling a state reply for one connection: arrays once per connection, the time stamp rule that keeps
// the client from taking a result without arrays, super speed, messages delivered once, strict JSON.
#include "compressor.h"
#include "reply.h"
#include "wire.h"

#include <cmath>
#include <limits>

#include <QTest>

using ombrix::Json;
using ombrix::jobs::JobHub;
using ombrix::jobs::ResultArrays;
using ombrix::server::buildReply;
using ombrix::server::ConnectionMemory;
using ombrix::server::KindInput;

namespace {

// The half second has an exact binary form. A reply that cut the start time to whole seconds would
// be off by 0.5, far outside the tolerance with which QCOMPARE compares doubles.
constexpr double kStarted = 1'700'000'000.5;

std::shared_ptr<ResultArrays> makeResult(double timestamp, bool withImage = true)
{
    auto result = std::make_shared<ResultArrays>();
    result->timestamp = timestamp;
    result->x = {1.0, 2.0, 3.0};
    result->intensity = {10.0, 20.0, 30.0};
    result->sigma = {1.0, 1.5, 2.0};
    if (withImage)
        result->image = ombrix::NdArray::fromValues<float>({2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6});
    result->imageFile = "/data/frame_" + std::to_string(int(timestamp)) + ".edf";
    result->chiFile = "/data/frame_" + std::to_string(int(timestamp)) + ".dat";
    result->transmission = 0.5;
    return result;
}

// The state and snapshot describe the newest result, while encoded is the one whose arrays are
// ready to send. Passing the same pointer twice means encoding has caught up; passing null for
// both means no result yet, with time stamp 0.0 and an empty file name.
KindInput kind(std::shared_ptr<const ResultArrays> newest, std::shared_ptr<const ResultArrays> encoded,
               bool superSpeed = false)
{
    KindInput input;
    // This must come before newest is moved into the snapshot: afterwards the pointer would be
    // null and both conditionals would take their fallback.
    input.snapshot.state = Json{{"running", true}, {"path", "/data"}, {"imageFile", newest ? newest->imageFile : ""},
                                {"total", 3},      {"all", 5},        {"timestamp", newest ? newest->timestamp : 0.0}};
    input.snapshot.result = std::move(newest);
    input.snapshot.superSpeed = superSpeed;
    input.encoded = std::move(encoded);
    return input;
}

// Builds one reply and checks its framing and format before handing it back parsed. Failures throw
// because QVERIFY returns without a value and so cannot be used in a function that returns one.
// The memory is updated by the call, so repeated calls with the same object act as one connection
// over time.
Json reply(const std::array<KindInput, 2> &kinds, ConnectionMemory &memory, bool arraysAllowed = true,
           const std::vector<JobHub::Event> &events = {})
{
    const std::string line = buildReply(kStarted, kinds, events, arraysAllowed, memory);
    // The length test must come first: with fewer than two characters, size() - 2 would wrap round
    // to a huge unsigned position.
    if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n")
        throw std::runtime_error("reply not ended by CR LF");
    const Json parsed = *ombrix::wire::parseLine(line.substr(0, line.size() - 2));
    // The payloads are spliced into the text: it must still be exactly what the line writer makes.
    if (ombrix::wire::encodeLine(parsed) != line)
        throw std::runtime_error("reply differs from the line writer's format: " + line.substr(0, 200));
    return parsed;
}

} // namespace

class TestReply : public QObject
{
    Q_OBJECT
private slots:
    void everyReplyHasServerAndBothKinds();
    void arraysGoOncePerConnection();
    void olderEncodedResultIsDescribedByItsOwnFields();
    void noArraysWithoutPermissionOrInSuperSpeed();
    void speedResultHasNoImage();
    void messagesAreDeliveredOnce();
    void nonFiniteNumbersNeverGoOut();
};

void TestReply::everyReplyHasServerAndBothKinds()
{
    ConnectionMemory memory;
    KindInput idle;
    // With an empty state object there is no time stamp to copy, so the 0.0 checked below has to
    // be supplied by buildReply itself.
    idle.snapshot.state = Json::object();
    const Json line = reply({idle, idle}, memory);
    QCOMPARE(line.at("server").at("startedTimestamp").get<double>(), kStarted);
    QVERIFY(line.at("waxs").is_object());
    QVERIFY(line.at("saxs").is_object());
    // Before any result the client must see a time stamp it never takes.
    QCOMPARE(line.at("waxs").at("timestamp").get<double>(), 0.0);
    QVERIFY(!line.contains("errors"));
    QVERIFY(!line.contains("warnings"));
}

void TestReply::arraysGoOncePerConnection()
{
    const auto result = makeResult(100.0);
    ConnectionMemory first, second;
    // Index 0 is reported as waxs and index 1 as saxs. Only the first has a result here, so the
    // saxs part must stay without arrays.
    const std::array<KindInput, 2> kinds{kind(result, result), kind(nullptr, nullptr)};

    const Json withArrays = reply(kinds, first);
    const Json &waxs = withArrays.at("waxs");
    QCOMPARE(waxs.at("timestamp").get<double>(), 100.0);
    QCOMPARE(waxs.at("data1d").size(), std::size_t(3));
    const auto x = ombrix::decompressArray(waxs.at("data1d").at(0).get<std::string>());
    QVERIFY(x);
    QCOMPARE(x->shape(), std::vector<std::size_t>{3});
    QCOMPARE(x->valueAt(2), 3.0);
    const auto image = ombrix::decompressArray(waxs.at("image").get<std::string>());
    QVERIFY(image);
    QCOMPARE(image->shape(), (std::vector<std::size_t>{2, 3}));
    QVERIFY(!withArrays.at("saxs").contains("data1d"));

    // The same input with the same memory: the time stamp is still reported as 100.0, but the
    // arrays stay out because this connection has had them.
    const Json repeated = reply(kinds, first);
    QCOMPARE(repeated.at("waxs").at("timestamp").get<double>(), 100.0);
    QVERIFY(!repeated.at("waxs").contains("data1d"));
    QVERIFY(!repeated.at("waxs").contains("image"));

    // Another connection gets the same result once more.
    QVERIFY(reply(kinds, second).at("waxs").contains("data1d"));
}

void TestReply::olderEncodedResultIsDescribedByItsOwnFields()
{
    const auto older = makeResult(100.0);
    const auto newest = makeResult(101.0);
    ConnectionMemory memory;
    // The newest is still being encoded: the older one goes with its own time stamp and file names.
    const Json line = reply({kind(newest, older), kind(nullptr, nullptr)}, memory);
    const Json &waxs = line.at("waxs");
    QCOMPARE(waxs.at("timestamp").get<double>(), 100.0);
    QCOMPARE(waxs.at("chiFile").get<std::string>(), older->chiFile);
    QCOMPARE(waxs.at("imageFile").get<std::string>(), older->imageFile);
    QVERIFY(waxs.contains("data1d"));
    // What is remembered is the result that was sent, not the newest one. Storing 101.0 here would
    // mark the newer result as delivered although its arrays had not gone out.
    QCOMPARE(memory.sentTimestamp[0], 100.0);
}

void TestReply::noArraysWithoutPermissionOrInSuperSpeed()
{
    const auto earlier = makeResult(100.0);
    const auto result = makeResult(200.0);
    struct Case
    {
        const char *name;
        bool arraysAllowed;
        bool superSpeed;
    };
    for (const Case &c : {Case{"output backlog", false, false}, Case{"super speed", true, true}}) {
        ConnectionMemory memory;
        // Stands for a connection that already has the waxs arrays of time stamp 100.0 and no saxs
        // arrays.
        memory.sentTimestamp = {100.0, 0.0};
        const Json line = reply({kind(result, result, c.superSpeed), kind(earlier, earlier)}, memory, c.arraysAllowed);
        // The time stamp stays at the last arrays the connection got, or the client would take a result
        // without arrays and clear its view.
        QVERIFY2(line.at("waxs").at("timestamp").get<double>() == 100.0, c.name);
        QVERIFY2(!line.at("waxs").contains("data1d"), c.name);
        // Holding back the arrays does not hold back the progress counts.
        QVERIFY2(line.at("waxs").at("total").get<int>() == 3, c.name);
        QCOMPARE(memory.sentTimestamp[0], 100.0);
        // Super speed is set for waxs only, so saxs shows that the two causes differ in reach: a
        // backlog (arraysAllowed false) stops the arrays of both kinds, super speed only those of
        // its own kind.
        QVERIFY2(line.at("saxs").contains("data1d") == c.arraysAllowed, c.name);
    }
}

void TestReply::speedResultHasNoImage()
{
    const auto result = makeResult(5.0, false);
    ConnectionMemory memory;
    const Json line = reply({kind(nullptr, nullptr), kind(result, result)}, memory);
    QVERIFY(line.at("saxs").contains("data1d"));
    QVERIFY(!line.at("saxs").contains("image"));
}

void TestReply::messagesAreDeliveredOnce()
{
    ConnectionMemory memory;
    memory.lastEventSeq = 1; // the connection arrived after event 1
    memory.ownErrors = {"folder missing"};
    // The flag in each event selects errors (true) or warnings (false). With lastEventSeq at 1,
    // event 1 is too old, event 2 is a pending warning and event 3 a pending error.
    const std::vector<JobHub::Event> events{
        {1, true, "before the connection"}, {2, false, "frame skipped"}, {3, true, "folder vanished"}};
    const std::array<KindInput, 2> idle{kind(nullptr, nullptr), kind(nullptr, nullptr)};

    const Json first = reply(idle, memory, true, events);
    // The comparison covers order too: the connection's own error comes before the one from the
    // shared events.
    QVERIFY(first.at("errors") == (Json{"folder missing", "folder vanished"}));
    // The client shows warnings only from a line without errors: they wait for the next reply.
    QVERIFY(!first.contains("warnings"));

    // The same three events are passed again, so only the connection memory can keep the error
    // from being repeated and the held-back warning from being lost.
    const Json second = reply(idle, memory, true, events);
    QVERIFY(!second.contains("errors"));
    QVERIFY(second.at("warnings") == (Json{"frame skipped"}));

    const Json third = reply(idle, memory, true, events);
    QVERIFY(!third.contains("errors"));
    QVERIFY(!third.contains("warnings"));
}

void TestReply::nonFiniteNumbersNeverGoOut()
{
    auto result = makeResult(7.0);
    result->transmission = std::numeric_limits<double>::quiet_NaN();
    KindInput input = kind(result, result);
    input.snapshot.state["extra"] = Json{1.0, std::numeric_limits<double>::infinity()};
    ConnectionMemory memory;
    // The raw text is searched before parsing, since a parsed value would no longer show how the
    // number was written.
    const std::string line = buildReply(kStarted, {input, kind(nullptr, nullptr)}, {}, true, memory);
    QVERIFY(line.find("NaN") == std::string::npos);
    QVERIFY(line.find("Infinity") == std::string::npos);
    const Json parsed = *ombrix::wire::parseLine(line);
    // The two cases end differently: a field of the result that is not finite is left out, while
    // one inside an array becomes null, so that the other elements keep their positions.
    QVERIFY(!parsed.at("waxs").contains("transmission"));
    QVERIFY(parsed.at("waxs").at("extra") == (Json{1.0, nullptr}));
}

QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
