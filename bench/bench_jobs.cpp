// The server's jobs end to end: Pilatus-2M-sized int32 EDF frames appear in the WAXS and the SAXS data folder
// (written under a hidden name and renamed, as a fast detector would), and both jobs take, integrate and publish
// them. Prints frames per second from the first frame's appearance to the last result being ready, per kind and
// for both together, and the time JobHub::snapshot takes while both jobs run (what a state reply costs the
// network thread before it attaches payloads).
//   bench_jobs [frames per kind, default 60] [frames per second fed to each folder, default 0 = as fast as possible]
#include "compressor.h"
#include "jobhub.h"
#include "pilatus2m.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::jobs;
using Clock = std::chrono::steady_clock;

namespace {

Json request(JobKind kind, const std::string &folder)
{
    return {{"path", folder},
            {"run", 1},
            {"poni", compress(bench::kPilatus2mPoni)},
            {"units", "q"},
            {"bins", 2000},
            {"polarization", 0.99},
            {"normalization", "Monitor"},
            {"speed", false},
            {"sspeed", false},
            {"multicolumnName", kind == JobKind::Waxs ? "allfiles.out" : ""}};
}

} // namespace

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const double rate = argc > 2 ? std::atof(argv[2]) : 0.0;
    char tmpl[] = "/tmp/bench_jobs_XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string waxs = root + "/waxs", saxs = root + "/saxs";
    std::filesystem::create_directory(waxs);
    std::filesystem::create_directory(saxs);
    const framekit::Header header{{"Monitor", "1000"}, {"Transmission", "0.5"}};
    const std::string bytes[2] = {bench::pilatus2mEdf(1, header), bench::pilatus2mEdf(2, header)};

    JobHub hub{ServerConfig{}};
    for (auto [kind, folder] : {std::pair{JobKind::Waxs, waxs}, std::pair{JobKind::Saxs, saxs}}) {
        const auto errors = hub.handle(kind, request(kind, folder));
        for (const std::string &e : errors)
            std::fprintf(stderr, "%s\n", e.c_str());
        if (!errors.empty())
            return 1;
    }

    std::printf("%d Pilatus 2M int32 EDF frames per kind, 2000 bins of q, bbox split, polarization, monitor\n", frames);
    const auto start = Clock::now();
    double snapshotMax = 0, snapshotSum = 0;
    int snapshots = 0;
    std::thread feeder([&] {
        for (int i = 0; i < frames; ++i) {
            for (const std::string &folder : {waxs, saxs}) {
                const std::string name = std::string("f").append(std::to_string(100000 + i)) + ".edf";
                std::ofstream(folder + "/." + name, std::ios::binary) << bytes[i % 2];
                std::filesystem::rename(folder + "/." + name, folder + "/" + name);
            }
            if (rate > 0)
                std::this_thread::sleep_until(start + std::chrono::duration<double>((i + 1) / rate));
        }
    });
    Clock::time_point done[2];
    bool finished[2] = {false, false};
    while (!(finished[0] && finished[1])) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int k = 0; k < 2; ++k) {
            const auto t0 = Clock::now();
            const JobHub::Snapshot s = hub.snapshot(JobKind(k));
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            snapshotMax = std::max(snapshotMax, ms);
            snapshotSum += ms;
            ++snapshots;
            if (!finished[k] && s.state["total"].get<int>() >= frames) {
                finished[k] = true;
                done[k] = Clock::now();
            }
        }
        if (Clock::now() - start > std::chrono::minutes(5)) {
            std::fprintf(stderr, "timed out\n");
            break;
        }
    }
    feeder.join();
    for (const auto &e : hub.eventsAfter(0))
        std::printf("event: %s\n", e.text.c_str());
    const double tw = std::chrono::duration<double>(done[0] - start).count();
    const double ts = std::chrono::duration<double>(done[1] - start).count();
    std::printf("WAXS: %.1f frames/s   SAXS: %.1f frames/s   both together: %.1f frames/s\n", frames / tw, frames / ts,
                2 * frames / std::max(tw, ts));
    std::printf("snapshot while both run: mean %.3f ms, max %.3f ms over %d\n", snapshotSum / snapshots, snapshotMax,
                snapshots);
    const auto result = hub.snapshot(JobKind::Waxs).result;
    auto t0 = Clock::now();
    const std::size_t imageBytes = result->imagePayload().size();
    std::printf("image payload of the last result: %zu bytes, %.1f ms (0 when the job encoded it already)\n",
                imageBytes, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    hub.shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
