// The integration engine on a Pilatus-2M-sized frame (1679 x 1475 float32 Poisson counts, module gaps masked,
// tilted, 2000 bins of q, polarisation 0.99 and solid angle): set-up time, per-frame time and the set-up's peak
// memory for no splitting and bbox on 1 and 2 threads, beside pyFAI 0.21.3's same integrations timed in the same
// run (when python3-pyfai is installed), with the ratios.
#include "allocator.h"
#include "benchutil.h"
#include "integrator.h"
#include "npy.h"
#include "poni.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace ombrix;
using namespace ombrix::integrate;

namespace {

// Also passed to the pyFAI script, so that both sides are asked for the same number of bins.
constexpr int kBins = 2000;
constexpr int kFrames = 20;

// Parsed for the engine and written to g.poni for pyFAI, which gives both the same geometry.
const char kPoni[] = "poni_version: 2\nDetector: Pilatus2M\nDetector_config: {}\nDistance: 0.5\n"
                     "Poni1: 0.1452\nPoni2: 0.1261\nRot1: 0.01\nRot2: -0.005\nRot3: 0.0\nWavelength: 1e-10\n";

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The fixed seed repeats the same frame from run to run. `gaps` must hold rows x cols entries in
// row order. The radius is measured in the detector plane from the PONI, leaving out the tilt, and
// pixel1 serves for both axes.
NdArray poissonFrame(const Geometry &g, const std::vector<std::uint8_t> &gaps, std::size_t rows, std::size_t cols)
{
    NdArray frame(DType::Float32, {rows, cols});
    std::mt19937 rng(7);
    float *f = frame.data<float>();
    const double pixel = g.detector.pixel1;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const double r = std::hypot((double(i) + 0.5) * pixel - g.poni1, (double(j) + 0.5) * pixel - g.poni2);
            // A falling background plus one ring at r = 0.06: the mean is about 220 at r = 0 and
            // about 80 on the ring (20 + 10 + 50).
            const double mean = 20.0 + 200.0 * std::exp(-r / 0.02) + 50.0 * std::exp(-std::pow((r - 0.06) / 0.002, 2));
            f[i * cols + j] = gaps[i * cols + j] ? -1.0f : float(std::poisson_distribution<int>(mean)(rng));
        }
    return frame;
}

struct Timing
{
    // Times are in milliseconds. `cold` is the set-up after the heap was trimmed, `setup` the one
    // that follows it.
    double cold = 0, setup = 0, frameMin = 0, frameMedian = 0, peakMB = 0;
};

Timing timeEngine(const Geometry &g, const NdArray &frame, const Corrections &c, Split split, int threads)
{
    IntegrationSettings s{.unit = Unit::QnmInv,
                          .bins = kBins,
                          .split = split,
                          .polarization = 0.99,
                          .solidAngle = true,
                          .threads = threads};
    Timing t;
    {
        // The peak of a set-up that starts from memory given back to the system, as a first set-up does.
        malloc_trim(0);
        // The baseline is read after the trim, and the peak is reset before the set-up starts;
        // otherwise the high-water mark could still be that of an earlier configuration.
        const double before = bench::statusMiB("VmRSS:");
        bench::resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        // Destroyed at the end of this block, so that the second set-up can reuse its heap memory.
        auto probe = Integrator::create(g, frame.dim(0), frame.dim(1), s, c);
        t.cold = msSince(start);
        t.peakMB = bench::statusMiB("VmHWM:") - before;
    }
    const auto start = std::chrono::steady_clock::now();
    auto created = Integrator::create(g, frame.dim(0), frame.dim(1), s, c);
    t.setup = msSince(start);
    // Throws if the set-up returned an error instead of an engine.
    const Integrator &engine = std::get<Integrator>(created);
    std::vector<double> times;
    for (int k = 0; k < kFrames; ++k) {
        const auto begin = std::chrono::steady_clock::now();
        const auto pattern = engine.integrate(frame);
        // The clock is read before the result is checked, and a failed integration aborts the run
        // rather than counting as a fast frame.
        times.push_back(msSince(begin));
        if (!std::holds_alternative<Pattern>(pattern))
            std::abort();
    }
    std::sort(times.begin(), times.end());
    t.frameMin = times.front();
    // With 20 frames this is index 10, the upper of the two middle values.
    t.frameMedian = times[times.size() / 2];
    return t;
}

// pyFAI's timings for one thread count, or an empty object when pyFAI is missing.
nlohmann::json timePyfai(const std::filesystem::path &dir, int threads)
{
    const std::string script = std::string(OMBRIX_BENCH_DIR) + "/bench_integrate_pyfai.py";
    // The variables are changed for the child process alone; this process keeps its own
    // environment. Error output is dropped so that stdout carries the JSON by itself.
    const std::string command =
        "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS=" + std::to_string(threads) +
        " /usr/bin/python3 " + script + " " + (dir / "frame.npy").string() + " " + (dir / "mask.npy").string() + " " +
        (dir / "g.poni").string() + " " + std::to_string(kBins) + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // Waits for the child to end, so pyFAI is no longer using the cores when the engine is timed.
    pclose(pipe);
    // Parsing without exceptions: empty or broken output gives a discarded value, which the
    // callers' is_object() test turns away.
    return nlohmann::json::parse(out, nullptr, false);
}

// Above 1 the engine is faster: 50 ms against 10 ms gives "5.0x". A time of 0 stands for no pyFAI
// figure and prints "-".
std::string ratio(double theirs, double ours)
{
    char text[32];
    std::snprintf(text, sizeof text, theirs > 0 ? "%.1fx" : "-", theirs / ours);
    return text;
}

} // namespace

int main()
{
    // Comes before the frame is made, so that all engine timings run under the same allocator
    // settings.
    tuneAllocatorForLargeBuffers();
    const Geometry g = std::get<Geometry>(parsePoni(kPoni));
    const std::size_t rows = g.detector.rows, cols = g.detector.cols;
    const std::vector<std::uint8_t> gaps = gapMask(g.detector, Binning{});
    const NdArray frame = poissonFrame(g, gaps, rows, cols);
    Corrections corrections;
    // Built from the same gaps that put -1 into the frame, so the mask covers exactly those
    // pixels.
    corrections.mask = NdArray::fromValues<std::uint8_t>({rows, cols}, gaps).astype(DType::Int8);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ombrix_bench_integrate";
    std::filesystem::create_directories(dir);
    // These temporary streams close at the end of their statements, so the files are complete
    // before a child process reads them.
    std::ofstream(dir / "g.poni") << kPoni;
    std::ofstream(dir / "frame.npy", std::ios::binary) << toNpy(frame);
    std::ofstream(dir / "mask.npy", std::ios::binary) << toNpy(corrections.mask);

    std::printf("Pilatus 2M frame %zu x %zu float32, gaps masked, rot1 0.01 rot2 -0.005, %d bins of q, "
                "polarisation 0.99, solid angle; per frame: minimum (median) of %d frames.\n",
                rows, cols, kBins, kFrames);
    std::printf("Times are wall clock. pyFAI 0.21.3 runs with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset and "
                "OMP_NUM_THREADS = threads;"
                " its set-up is its first call (arrays, CSR, one integration), its frame time the minimum of 8.\n\n");
    std::printf("Engine set-up: cold (fresh memory, as a first set-up) / warm (heap reused, as later ones); the ratio "
                "uses the cold one.\n\n");
    std::printf("%-8s %7s | %15s %10s %7s | %16s %10s %7s | %10s\n", "method", "threads", "set-up ms", "pyFAI ms",
                "ratio", "frame ms", "pyFAI ms", "ratio", "set-up MB");
    // Stays 0 unless pyFAI reports a size, which is how the closing message tells whether there is
    // anything to compare with.
    double csrMB = 0;
    for (int threads : {1, 2}) {
        // One child run per thread count supplies the figures for both splitting methods.
        const nlohmann::json pyfai = timePyfai(dir, threads);
        if (pyfai.is_object() && pyfai.contains("csr_bytes"))
            csrMB = double(pyfai["csr_bytes"]) / 1e6;
        // `name` is both the printed label and the key in pyFAI's JSON, so changing it here alone
        // would lose the comparison.
        for (auto [split, name] : {std::pair{Split::None, "no"}, {Split::BBox, "bbox"}}) {
            const Timing t = timeEngine(g, frame, corrections, split, threads);
            const bool have = pyfai.is_object() && pyfai.contains(name);
            const double first = have ? double(pyfai[name]["first"]) : 0,
                         steady = have ? double(pyfai[name]["steady"]) : 0;
            char frameText[32], setupText[32];
            std::snprintf(frameText, sizeof frameText, "%.2f (%.2f)", t.frameMin, t.frameMedian);
            std::snprintf(setupText, sizeof setupText, "%.0f / %.0f", t.cold, t.setup);
            std::printf("%-8s %7d | %15s %10.1f %7s | %16s %10.2f %7s | %10.1f\n", name, threads, setupText, first,
                        ratio(first, t.cold).c_str(), frameText, steady, ratio(steady, t.frameMin).c_str(), t.peakMB);
        }
    }
    if (csrMB > 0)
        std::printf("\npyFAI's bbox CSR: %.1f MB (goal: the engine's set-up peak under 3 x that, %.1f MB)\n", csrMB,
                    3 * csrMB);
    else
        std::printf("\npyFAI not found or failed: install python3-pyfai for the comparison.\n");
    // Left until both thread counts are done, since each pyFAI run reads these files again.
    std::filesystem::remove_all(dir);
    return 0;
}
