// What the timing programs share: best-of timing, zlib streams as a server would send them, and this
// process's memory figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <zlib.h>

namespace ombrix::bench {

// The best wall-clock time of `repeats` runs of `work`, in ms: the least disturbed run.
inline double bestMilliseconds(const std::function<void()> &work, int repeats)
{
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// `bytes` as one zlib stream at `level`.
inline std::string zlibOf(const std::string &bytes, int level)
{
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()),
              uLong(bytes.size()), level);
    out.resize(size);
    return out;
}

// A memory figure of this process from /proc/self/status ("VmRSS:", "VmHWM:"), in MiB; -1 when missing.
inline double statusMiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return -1;
}

// Starts a new high-water mark for "VmHWM:".
inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace ombrix::bench
