// The network thread's cost of a state reply while both jobs integrate Pilatus-2M-sized frames: the two
// snapshots, the events and the reply text, as IntegrationServer::assembleReply does them; once for a
// connection that is up to date (the 1 Hz steady state) and once with a 2M result's arrays attached (payloads
// already compressed, as PayloadCache leaves them). Goal: a state reply under 5 ms.
//   bench_reply [seconds, default 10] [frames per second fed to each folder, default 10]
#include "compressor.h"
#include "jobhub.h"
#include "pilatus2m.h"
#include "reply.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::jobs;
using namespace ombrix::server;
using Clock = std::chrono::steady_clock;

namespace {

Json request(const std::string &folder)
{
    return {{"path", folder},
            {"run", 1},
            {"poni", compress(bench::kPilatus2mPoni)},
            {"units", "q"},
            {"bins", 2000},
            {"speed", false},
            {"sspeed", false},
            {"normalization", "None"}};
}

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void printStats(const char *what, std::vector<double> &ms)
{
    if (ms.empty()) {
        std::printf("%-38s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-38s median %7.3f ms   90%% %7.3f ms   max %7.3f ms   (%zu replies)\n", what, ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.back(), ms.size());
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double rate = argc > 2 ? std::atof(argv[2]) : 10.0;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("bench_reply." + std::to_string(getpid()));
    const std::filesystem::path folders[2] = {root / "waxs", root / "saxs"};
    for (const auto &folder : folders)
        std::filesystem::create_directories(folder);
    const std::string frame = bench::pilatus2mEdf(1);

    JobHub hub{ServerConfig{}};
    for (const JobKind kind : {JobKind::Waxs, JobKind::Saxs}) {
        const auto errors = hub.handle(kind, request(folders[std::size_t(kind)].string()));
        if (!errors.empty()) {
            std::fprintf(stderr, "bench_reply: %s\n", errors.front().c_str());
            return 1;
        }
    }

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        int n = 0;
        const auto period = std::chrono::duration<double>(1.0 / rate);
        auto next = Clock::now();
        while (feeding) {
            for (const auto &folder : folders) {
                const auto tmp = folder / (std::string(".f").append(std::to_string(n)) + ".tmp");
                std::ofstream(tmp, std::ios::binary) << frame;
                std::filesystem::rename(tmp, folder / (std::string("f").append(std::to_string(n)) + ".edf"));
            }
            ++n;
            next += std::chrono::duration_cast<Clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<double> upToDate, withArrays;
    ConnectionMemory steady;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        std::array<KindInput, 2> kinds;
        for (const JobKind kind : {JobKind::Waxs, JobKind::Saxs}) {
            kinds[std::size_t(kind)].snapshot = hub.snapshot(kind);
            kinds[std::size_t(kind)].encoded = kinds[std::size_t(kind)].snapshot.result;
        }
        // Compression is the worker threads' part: done before the clock starts.
        for (const KindInput &input : kinds)
            if (input.encoded) {
                input.encoded->data1dPayloads();
                input.encoded->imagePayload();
            }
        const bool haveBoth = kinds[0].encoded && kinds[1].encoded;

        // Up to date: what the connection has already had goes without arrays.
        steady.sentTimestamp = {kinds[0].encoded ? kinds[0].encoded->timestamp : 0.0,
                                kinds[1].encoded ? kinds[1].encoded->timestamp : 0.0};
        auto start = Clock::now();
        std::array<KindInput, 2> fresh;
        for (const JobKind kind : {JobKind::Waxs, JobKind::Saxs}) {
            fresh[std::size_t(kind)].snapshot = hub.snapshot(kind);
            fresh[std::size_t(kind)].encoded = kinds[std::size_t(kind)].encoded;
        }
        std::string line = buildReply(1.0, fresh, hub.eventsAfter(steady.lastEventSeq), true, steady);
        if (haveBoth)
            upToDate.push_back(millis(Clock::now() - start));

        // A new connection: both kinds' arrays (two 2M images) attached.
        ConnectionMemory newcomer;
        start = Clock::now();
        for (const JobKind kind : {JobKind::Waxs, JobKind::Saxs})
            fresh[std::size_t(kind)].snapshot = hub.snapshot(kind);
        line = buildReply(1.0, fresh, hub.eventsAfter(newcomer.lastEventSeq), true, newcomer);
        if (haveBoth)
            withArrays.push_back(millis(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    feeding = false;
    feeder.join();
    const auto waxs = hub.snapshot(JobKind::Waxs).state, saxs = hub.snapshot(JobKind::Saxs).state;
    hub.shutdown();
    std::filesystem::remove_all(root);

    std::printf("frames processed: WAXS %d, SAXS %d (fed %.0f/s each)\n", waxs.value("total", 0),
                saxs.value("total", 0), rate);
    printStats("state reply, connection up to date", upToDate);
    printStats("state reply with both 2M results", withArrays);
    return 0;
}
