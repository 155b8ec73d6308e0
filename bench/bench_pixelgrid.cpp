// The detector part of the engine's set-up: the pixel grid (centres and corners) of a Pilatus 2M, and of a FReLoN
// 2048 x 2048 with a distortion spline (displacements at centres and corners, and the area factor), and the gap
// mask of a Pilatus 2M. Prints the CPU time of the first run and the best of a few more; the set-up as a whole aims
// at under 300 ms.
#include "detectors.h"
#include "pixelgrid.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>

using namespace ombrix::integrate;

namespace {

// This thread's CPU time: on a shared machine, time spent waiting for a core is not the code's.
double cpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The first run (fresh memory from the system) and the best of the following ones (memory the allocator kept).
struct Timing
{
    double first = 0.0, best = 1e300;
};

Timing timed(int runs, const std::function<void()> &work)
{
    Timing timing;
    for (int k = 0; k < runs; ++k) {
        const double start = cpuMilliseconds();
        work();
        const double spent = cpuMilliseconds() - start;
        if (k == 0)
            timing.first = spent;
        else
            timing.best = std::min(timing.best, spent);
    }
    return timing;
}

// A FReLoN-like spline: knots every ~100 pixels over 2048 pixels, displacements of about a pixel.
Spline frelonSpline()
{
    Spline spline;
    spline.xmax = spline.ymax = 2048.0;
    spline.pixelSizeX = spline.pixelSizeY = 50.0;
    std::vector<double> knots(4, 0.0);
    for (int k = 1; k < 20; ++k)
        knots.push_back(2048.0 * k / 20.0);
    knots.insert(knots.end(), 4, 2048.0);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> displacement(-1.0, 1.0);
    for (SplineSurface *surface : {&spline.xDisplacement, &spline.yDisplacement}) {
        surface->knotsX = surface->knotsY = knots;
        surface->coeff.resize((knots.size() - 4) * (knots.size() - 4));
        for (double &c : surface->coeff)
            c = displacement(random);
    }
    return spline;
}

} // namespace

int main()
{
    const DetectorModel pilatus = std::get<DetectorModel>(makeDetector("Pilatus2M", ""));
    const DetectorModel frelon = std::get<DetectorModel>(makeDetector("FReLoN", ""));
    const Spline spline = frelonSpline();
    std::size_t sink = 0;

    const Timing grid2M = timed(5, [&] {
        sink += makePixelGrid(pilatus, {1, 1}, pilatus.rows, pilatus.cols, nullptr).corner2.size();
    });
    const Timing gaps2M = timed(5, [&] { sink += gapMask(pilatus, {1, 1}).size(); });
    const Timing gridSpline = timed(4, [&] {
        sink += makePixelGrid(frelon, {1, 1}, 2048, 2048, &spline).splineArea.size();
    });
    const Timing gridSplineBinned = timed(4, [&] {
        sink += makePixelGrid(frelon, {2, 2}, 1024, 1024, &spline).splineArea.size();
    });

    std::printf("CPU time, ms                                      first     best\n");
    const std::pair<const char *, Timing> lines[] = {{"pixel grid, Pilatus 2M (1679 x 1475), no spline", grid2M},
                                                     {"gap mask, Pilatus 2M", gaps2M},
                                                     {"pixel grid, FReLoN 2048 x 2048 with spline", gridSpline},
                                                     {"pixel grid, FReLoN binned 2 x 2 with spline", gridSplineBinned}};
    for (const auto &[what, timing] : lines)
        std::printf("%-46s %8.1f %8.1f\n", what, timing.first, timing.best);
    return sink == 0;
}
