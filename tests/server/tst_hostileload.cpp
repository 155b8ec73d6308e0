// The real server against requests meant to exhaust it: settings that need more memory than it has,
// frames that inflate to huge images, long file lists, floods of bad requests, payloads that inflate
// without end, too many or idle connections, and two clients fighting over one job kind.
#include "compressor.h"
#include "hostile.h"

#include <atomic>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <QTemporaryDir>

#include <zlib.h>

using namespace hostile;
namespace fs = std::filesystem;

namespace {

// A zlib payload (as the client sends it) of `bytes` zero bytes after `prefix`, made without holding them.
std::string zeroBomb(const std::string &prefix, std::size_t bytes)
{
    // The zeroed structure selects zlib's default allocator. Level 1 is the fastest setting, which
    // matters for hundreds of MiB.
    z_stream z{};
    deflateInit(&z, 1);
    // The whole output buffer is allocated up front, as nothing below enlarges it. For 512 MiB of
    // zeros the middle term is 1073741 bytes.
    std::string out(deflateBound(&z, uLong(prefix.size())) + bytes / 500 + 65536, '\0');
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(prefix.data()));
    z.avail_in = uInt(prefix.size());
    deflate(&z, Z_NO_FLUSH);
    // One block of 1 MiB is fed again and again, so memory use doesn't grow with the inflated
    // size: 512 MiB takes 512 rounds.
    const std::vector<char> zeros(std::size_t(1) << 20, 0);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, zeros.size());
        // deflate moves next_in forward as it consumes input, so it has to be set back to the
        // start of the block each round.
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        z.avail_in = uInt(n);
        deflate(&z, Z_NO_FLUSH);
        left -= n;
    }
    // Writes what zlib still holds back, along with the checksum at the end of the stream.
    deflate(&z, Z_FINISH);
    // Cuts the buffer to the bytes produced. This must come before the encoding, which would
    // otherwise include the unused tail.
    out.resize(z.total_out);
    deflateEnd(&z);
    return QByteArray::fromStdString(out).toBase64().toStdString();
}

// The NPY header of a 2-D byte array of `shape`, e.g. "(46340, 46340)", without its elements.
std::string npyHeader(const std::string &shape)
{
    std::string dict = "{'descr': '|u1', 'fortran_order': False, 'shape': " + shape + ", }";
    // 10 bytes come before the dictionary (6 of magic, 2 of version, 2 of length) and a newline
    // ends it. The total is rounded up to a multiple of 64. For "(46340, 46340)" the dictionary
    // has 67 characters, so 78 becomes 128 and 50 spaces are added.
    const std::size_t unpadded = 10 + dict.size() + 1;
    dict.append((unpadded + 63) / 64 * 64 - unpadded, ' ');
    dict += '\n';
    // The length is given because the last byte is zero: without it the string would end before
    // that byte.
    std::string header("\x93NUMPY\x01\x00", 8);
    // The dictionary's length goes in with its low byte first. In the example above it is 118,
    // stored as 118 and 0.
    header += char(dict.size() & 0xff);
    header += char(dict.size() >> 8);
    return header + dict;
}

// How long the bystander's state requests take at most while `attack` runs on a thread of its own.
template <class Attack> qint64 slowestReplyDuring(RawClient &bystander, Attack attack)
{
    // Set by the attacking thread and polled by this one.
    std::atomic<bool> done{false};
    // The attack may fill variables of the caller, but the caller may read them only after this
    // function returns, when the join has ordered those writes before the reads. The bystander's
    // socket stays on the calling thread.
    std::thread attacker([&] {
        attack();
        done = true;
    });
    qint64 slowest = 0;
    // At least 20 requests are timed even if the attack ends at once, and the polling goes on for
    // as long as the attack runs.
    for (int i = 0; i < 20 || !done; ++i) {
        QElapsedTimer timer;
        timer.start();
        // No reply at all counts as 1073741824 ms, so that it exceeds any sensible limit instead
        // of passing as a short wait.
        if (bystander.state().empty())
            slowest = 1 << 30;
        slowest = std::max(slowest, timer.elapsed());
        QTest::qWait(20);
    }
    attacker.join();
    return slowest;
}

} // namespace

// Each slot starts its own server, several with extra configuration lines that set a low limit, so
// that a modest input is enough to go beyond it.
class TestHostileLoad : public QObject
{
    Q_OBJECT
private slots:
    void memoryBeyondTheBudgetIsRefused()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data"), huge = makeFolder(dir, "huge");
        // 8000 x 8000 bytes of an ".edf.gz" frame under a generic detector: small on disk, large to set up.
        std::string header = "{\nHeaderID = EH:000001:000000:000000 ;\nByteOrder = LowByteFirst ;\n"
                             "DataType = UnsignedByte ;\nDim_1 = 8000 ;\nDim_2 = 8000 ;\nSize = 64000000 ;\n";
        // Again a header of 512 bytes, here for 8000 x 8000 pixels of one byte, which is 64000000
        // bytes.
        header.resize(510, ' ');
        header += "}\n";
        jobtest::writeBytes(huge + "/f.edf", header + std::string(64000000, '\1'));
        // gzip replaces f.edf with f.edf.gz, so only the compressed frame is left in the folder.
        QCOMPARE(
            QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-1"), QString::fromStdString(huge + "/f.edf")}),
            0);
        ServerProcess server(configArguments(dir, "jobMemoryMiB = 256\n"));
        QVERIFY(server.started());
        RawClient client(server.port());
        const std::string pilatus = ombrix::compress("poni_version: 2\nDetector: Pilatus2M\nDetector_config: {}\n"
                                                     "Distance: 0.3\nPoni1: 0.1\nPoni2: 0.1\nWavelength: 1e-10\n");
        struct Case
        {
            const char *name;
            Json changes;
        };
        // Both cases are refused in answer to the request, before any frame exists. The cake alone
        // asks for 100000 x 100000 = 10^10 bins, far above 256 MiB even at one byte each.
        for (const Case &c :
             {Case{"cake", {{"bins", 100000}, {"abins", 100000}, {"i_cake", true}}},
              Case{"slices",
                   {{"poni", pilatus}, {"azimuthChecked", true}, {"azimuthSlices", true}, {"azimuth", {0.0, 1.0}}}}}) {
            const auto errors = errorsOf(client, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, c.changes));
            QVERIFY2(errors.size() == 1 && mentions(errors, "MiB"), (c.name + (": " + joined(errors))).c_str());
        }
        // This geometry gives pixel sizes but no image shape, so the size of the job is known only
        // from a frame. The request is therefore accepted, and the error arrives later while the
        // job runs.
        const std::string generic = ombrix::compress("poni_version: 2\nDetector: Detector\nDetector_config: "
                                                     "{\"pixel1\": 1e-4, \"pixel2\": 1e-4}\nDistance: 0.1\n"
                                                     "Poni1: 0.1\nPoni2: 0.1\nWavelength: 1e-10\n");
        QVERIFY(errorsOf(client, JobKind::Saxs, jobtest::runRequest(JobKind::Saxs, huge, {{"poni", generic}})).empty());
        const auto errors = awaitMessages(client, "errors");
        QVERIFY2(errors.size() == 1 && mentions(errors, "MiB"), joined(errors).c_str());
        // Going over the budget must end the job, not just skip the frame.
        QVERIFY(client.state().at("saxs").at("running") == false);
    }

    void longFileListsAreCappedAndStopsAreQuick()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data");
        // A 4 MiB background, named 1000 times: loading takes seconds, a stop must not wait for it.
        ombrix::NdArray big(ombrix::DType::Float64, {512, 1024});
        jobtest::writeFrame(folder + "/bkg.edf", big);
        ServerProcess server(configArguments(dir, "maxFilesPerList = 1000\n"));
        QVERIFY(server.started());
        RawClient client(server.port());
        // One name over the limit of 1000. Repeats of the same file count, and the error gives the
        // number that was sent.
        const auto tooMany = errorsOf(
            client, JobKind::Waxs,
            jobtest::runRequest(JobKind::Waxs, folder,
                                {{"bkgCoef", 1.0}, {"backgroundFiles", std::vector<std::string>(1001, "bkg.edf")}}));
        QVERIFY2(tooMany.size() == 1 && mentions(tooMany, "1001"), joined(tooMany).c_str());
        // Exactly at the limit the list is accepted, so the job goes on to load it.
        QVERIFY(errorsOf(client, JobKind::Waxs,
                         jobtest::runRequest(
                             JobKind::Waxs, folder,
                             {{"bkgCoef", 1.0}, {"backgroundFiles", std::vector<std::string>(1000, "bkg.edf")}}))
                    .empty());
        // Gives the loading time to get under way, so that the stop interrupts it instead of
        // arriving before it.
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(endsOnSigterm(server));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    void floodOfBadRequestsKeepsOneOfEachError()
    {
        QTemporaryDir dir;
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient client(server.port());
        const double before = residentMiB(server.process().processId());
        for (int i = 0; i < 300; ++i) {
            // The number comes first, so the 300 requests name 40 different paths that differ near
            // their start. Together they carry about 150 MB, more than the growth in memory
            // allowed below.
            const std::string path = "/nowhere/" + std::to_string(i % 40) + std::string(500000, 'x');
            client.send(jobLine(JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, path)));
        }
        const auto errors = awaitMessages(client, "errors");
        // 40 different paths must leave 16 errors at most, so the list is capped as well as freed
        // of repeats.
        QVERIFY2(!errors.empty() && errors.size() <= 16, joined(errors).substr(0, 2000).c_str());
        for (const std::string &e : errors)
            QVERIFY(e.size() < 5000);
        // Measured after the errors were fetched and compared with the value from before the
        // flood.
        const double after = residentMiB(server.process().processId());
        QVERIFY2(after - before < 100, qPrintable(QStringLiteral("%1 -> %2 MiB").arg(before).arg(after)));
    }

    void inflationIsBoundedAndOffTheNetworkThread()
    {
        QTemporaryDir dir;
        const std::string folder = makeFolder(dir, "data"), file = folder + "/huge.poni";
        {
            // The stream is a temporary that closes at the end of this statement, so the file
            // exists when truncate extends it to 1 GiB.
            std::ofstream(file) << "x";
        }
        QCOMPARE(::truncate(file.c_str(), off_t(1) << 30), 0);
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient bystander(server.port());
        // A geometry payload inflating to 512 MiB, a geometry file of 1 GiB, and a mask whose header claims
        // 46340 x 46340 pixels on a 40 x 50 detector.
        const std::string poniBomb = zeroBomb("Distance: 0.1\n", std::size_t(512) << 20);
        // 46340 x 46340 is 2147395600, just under 2^31, so the product still fits a signed 32-bit
        // integer. Only 64 MiB of zeros follow the header, so the claimed shape has to be judged
        // apart from the data.
        const std::string maskBomb = zeroBomb(npyHeader("(46340, 46340)"), std::size_t(64) << 20);
        std::vector<std::string> errors;
        // The lambda fills errors from the attacking thread. The test reads it only after the call
        // has returned.
        const qint64 slowest = slowestReplyDuring(bystander, [&] {
            RawClient hostile(server.port()); // a socket of the attacking thread
            for (const Json &changes : {Json{{"poni", poniBomb}}, Json{{"poni", file}}, Json{{"maskFile", maskBomb}}}) {
                const auto more = errorsOf(hostile, JobKind::Waxs, jobtest::runRequest(JobKind::Waxs, folder, changes));
                errors.insert(errors.end(), more.begin(), more.end());
            }
        });
        qInfo("slowest bystander reply: %lld ms", static_cast<long long>(slowest));
        // Three errors and three different texts: each request must fail for its own reason.
        QVERIFY2(errors.size() == 3 && mentions(errors, "inflates to more than") && mentions(errors, "larger than 8") &&
                     mentions(errors, "larger than the detector"),
                 joined(errors).c_str());
        // Inflating on the thread that serves the connections would hold up the bystander's
        // replies, which this limit would show.
        QVERIFY2(slowest < 250, qPrintable(QString::number(slowest)));
    }

    void connectionsAreCappedAndIdleOnesDropped()
    {
        QTemporaryDir dir;
        ServerProcess server(configArguments(dir, "maxConnections = 3\nidleSeconds = 1\n"));
        QVERIFY(server.started());
        std::vector<std::unique_ptr<RawClient>> clients;
        // The clients are held by pointer because a QTcpSocket can be neither copied nor moved.
        // Each one asks for the state before the next connects: the kernel can complete a
        // connection that the server has not accepted yet, and only a reply shows that it counts.
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<RawClient>(server.port()));
            QVERIFY(!clients.back()->state().empty());
        }
        RawClient refused(server.port());
        QVERIFY(refused.closedByServer(2000));
        // A half-sent line does not keep a connection; one that keeps asking stays.
        clients[0]->send(QByteArrayLiteral("{\"state\""));
        QElapsedTimer timer;
        timer.start();
        // This client asks again and again for 2.5 s, well past the idle limit of 1 s, while the
        // others send nothing more.
        bool stillThere = true;
        while (timer.elapsed() < 2500)
            stillThere = stillThere && !clients[1]->state().empty();
        // The link should have been closed long ago, so a short wait is enough.
        QVERIFY(clients[0]->closedByServer(100));
        QVERIFY(stillThere);
        // The dropped connections must free their places, or this client would be turned away like
        // the fourth one above.
        RawClient later(server.port());
        QVERIFY(!later.state().empty());
    }

    void noBusyLoopAtTheDescriptorLimit()
    {
        QTemporaryDir dir;
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        const auto pid = pid_t(server.process().processId());
        // A few descriptors more than the server keeps free for its jobs: most of the connections below find
        // none.
        const auto held =
            std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"), fs::directory_iterator());
        // Sets both the soft and the hard limit of the running server to 20 descriptors above what
        // it holds now.
        const rlimit few{rlim_t(held + 20), rlim_t(held + 20)};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &few, nullptr), 0);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // The kernel completes these connections even when the server has no descriptor left to
        // accept them. The listening socket then stays readable, and a loop that simply tried
        // again would spin.
        for (int i = 0; i < 40; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        }
        QTest::qWait(500);
        auto cpuTicks = [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string field;
            long long ticks = 0;
            // Fields 14 and 15 of the stat line are the user and system time in clock ticks.
            // Splitting at spaces counts correctly because the server's name, in field 2, has
            // none.
            for (int i = 1; i <= 15 && stat >> field; ++i)
                if (i == 14 || i == 15)
                    ticks += std::stoll(field);
            return ticks;
        };
        const long long start = cpuTicks();
        QTest::qWait(1000);
        const long long used = cpuTicks() - start;
        // Allows a fifth of one processor over the second measured: fewer than 20 ticks at 100 per
        // second.
        QVERIFY2(used < sysconf(_SC_CLK_TCK) / 5, qPrintable(QString::number(used)));
        // Closing the sockets lets the server get descriptors back, and a new client must then be
        // served again.
        sockets.clear();
        QTest::qWait(500);
        RawClient later(server.port());
        QVERIFY(!later.state().empty());
    }

    void replacedJobsClientIsWarned()
    {
        QTemporaryDir dir;
        const std::string first = makeFolder(dir, "first"), second = makeFolder(dir, "second");
        ServerProcess server(configArguments(dir));
        QVERIFY(server.started());
        RawClient a(server.port()), b(server.port());
        QVERIFY(errorsOf(a, JobKind::Saxs, jobtest::runRequest(JobKind::Saxs, first)).empty());
        QVERIFY(errorsOf(b, JobKind::Saxs, jobtest::runRequest(JobKind::Saxs, second)).empty());
        // The warning goes to the client whose job was replaced and names the new folder and the
        // address the other request came from.
        const auto warnings = awaitMessages(a, "warnings");
        QVERIFY2(warnings.size() == 1 && mentions(warnings, second) && mentions(warnings, "127.0.0.1"),
                 joined(warnings).c_str());
        // The client that did the replacing gets no warning.
        QVERIFY(!b.state().contains("warnings"));
        // The same client starting again replaces nobody else's job.
        QVERIFY(errorsOf(b, JobKind::Saxs, jobtest::runRequest(JobKind::Saxs, first)).empty());
        // The job replaced this time was b's own, so a, whose job ended earlier, must not be
        // warned again.
        QVERIFY(!a.state().contains("warnings"));
    }
};

QTEST_GUILESS_MAIN(TestHostileLoad)
#include "tst_hostileload.moc"
