/*
 * Finds rings in a frame from nothing more than an assumed centre, then estimates a better centre
 * from them. traceRings averages the pixels into radial profiles, one per angular sector, has
 * sectorPeaks pick the peaks in each, and links peaks of similar radius from sector to sector. A
 * used flag on the peaks keeps a peak from joining two traces. concentricCentre takes the longest
 * traces and fits circles that share one centre. Radii are in metres, while centres and trace
 * points are in pixel indices, row first.
 */
#include "ringsearch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::calib {

namespace {

// Each sector spans 5°.
constexpr int kSectors = 72;
constexpr int kBaselineHalfWidth = 15; // radial bins each side of the rolling minimum under the rings
constexpr int kMaxMissedSectors = 8;   // a trace crosses masked or ring-free sectors up to 40°

struct Peak
{
    double radius; // metres
    bool used = false;
};

// Rolling minimum then rolling maximum (an opening): the slowly varying floor under narrow peaks.
std::vector<double> baseline(const std::vector<double> &profile)
{
    const int n = int(profile.size());
    // The window covers 31 bins and is cut short at the ends of the profile, so no values are
    // invented there.
    const auto rolling = [n](const std::vector<double> &in, bool takeMin) {
        std::vector<double> out(in.size());
        for (int i = 0; i < n; ++i) {
            double v = in[std::size_t(i)];
            for (int j = std::max(0, i - kBaselineHalfWidth); j <= std::min(n - 1, i + kBaselineHalfWidth); ++j)
                v = takeMin ? std::min(v, in[std::size_t(j)]) : std::max(v, in[std::size_t(j)]);
            out[std::size_t(i)] = v;
        }
        return out;
    };
    // The minimum wipes out peaks narrower than the window, and the maximum restores the broad
    // shapes the minimum had shrunk. The other order would fill valleys and lift the floor over
    // the peaks. As it stands, the floor does not rise above the profile.
    return rolling(rolling(profile, true), false);
}

// The peaks of one sector's profile standing out from its floor by five times their noise, at the centroid of
// their top; bins without pixels are filled from their neighbours first.
std::vector<Peak> sectorPeaks(std::vector<double> profile, const std::vector<int> &counts, double binSize, double noise)
{
    const int n = int(profile.size());
    // Empty bins at both ends, such as those beyond the frame's edge, are trimmed and not filled.
    // In a sector without any pixels first ends at n and last at -1, and the span check below
    // returns no peaks.
    int first = 0, last = n - 1;
    while (first < n && counts[std::size_t(first)] == 0)
        ++first;
    while (last >= 0 && counts[std::size_t(last)] == 0)
        --last;
    std::vector<Peak> peaks;
    if (last - first < 8)
        return peaks;
    // Bins are filled from left to right, so a run of empty bins takes the last real value before
    // it; the bin at first has pixels, so there is such a value.
    for (int i = first + 1; i <= last; ++i)
        if (counts[std::size_t(i)] == 0)
            profile[std::size_t(i)] = profile[std::size_t(i - 1)];
    std::vector<double> part(profile.begin() + first, profile.begin() + last + 1);
    const std::vector<double> floor = baseline(part);
    struct Candidate
    {
        int at;
        double height;
    };
    std::vector<Candidate> candidates;
    // Two bins are left out at each end because the centroid below reads two bins to either side.
    for (int i = 2; i + 2 < int(part.size()); ++i) {
        const std::size_t bin = std::size_t(first + i);
        const double s = part[std::size_t(i)] - floor[std::size_t(i)];
        // The noise of a mean falls with the root of its pixel count: with noise 10 and 25 pixels,
        // a peak must rise above 5 * 10 / 5 = 10. Filled bins cannot be peaks. Allowing equality
        // on the left alone lets a flat top count once, at its right end.
        if (counts[bin] > 0 && s > 5 * noise / std::sqrt(double(counts[bin])) &&
            part[std::size_t(i)] >= part[std::size_t(i - 1)] && part[std::size_t(i)] > part[std::size_t(i + 1)])
            candidates.push_back({i, s});
    }
    // Noise splits a ring's top into several maxima: the highest within four bins speaks for the ring.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.height > b.height; });
    std::vector<int> kept;
    for (const Candidate &candidate : candidates) {
        // Candidates come highest first, so a lower one is dropped beside a kept one: with heights
        // 9, 7 and 5 at bins 50, 53 and 58, bin 53 goes and 58 stays.
        if (std::any_of(kept.begin(), kept.end(), [&](int at) { return std::abs(at - candidate.at) <= 4; }))
            continue;
        kept.push_back(candidate.at);
        double weight = 0, moment = 0;
        for (int j = candidate.at - 2; j <= candidate.at + 2; ++j) {
            // Only the excess over half the peak's height counts. The candidate's own bin
            // contributes half its height, so the total weight is above zero.
            const double w = std::max(0.0, part[std::size_t(j)] - floor[std::size_t(j)] - candidate.height / 2);
            weight += w;
            moment += w * j;
        }
        // Adding first returns to bins of the whole profile, and the 0.5 moves from a bin's lower
        // edge to its middle.
        peaks.push_back({(double(first) + moment / weight + 0.5) * binSize});
    }
    return peaks;
}

} // namespace

std::vector<RingTrace> traceRings(const Frame &frame, std::array<double, 2> centre, double noise)
{
    const double binSize = std::min(frame.pixel1, frame.pixel2);
    // The reach to the farthest corner sets the number of bins, also for a centre off the frame;
    // the 2 extra bins keep the largest index in range.
    const double far1 = std::max(centre[0], double(frame.rows) - centre[0]) * frame.pixel1;
    const double far2 = std::max(centre[1], double(frame.cols) - centre[1]) * frame.pixel2;
    const int bins = int(std::hypot(far1, far2) / binSize) + 2;
    std::vector<double> sums(std::size_t(kSectors * bins), 0.0);
    std::vector<int> counts(sums.size(), 0);
    for (std::size_t r = 0; r < frame.rows; ++r)
        for (std::size_t c = 0; c < frame.cols; ++c) {
            const std::size_t k = r * frame.cols + c;
            if (!frame.valid[k])
                continue;
            const double d1 = (double(r) - centre[0]) * frame.pixel1, d2 = (double(c) - centre[1]) * frame.pixel2;
            const int bin = int(std::hypot(d1, d2) / binSize);
            const double angle = std::atan2(d1, d2) + std::numbers::pi;
            // atan2 can return exactly π, which would give sector 72, so the index is limited to
            // 71.
            const int sector = std::min(kSectors - 1, int(angle / (2 * std::numbers::pi) * kSectors));
            const std::size_t at = std::size_t(sector * bins + bin);
            sums[at] += frame.values[k];
            ++counts[at];
        }

    std::vector<std::vector<Peak>> peaks(kSectors);
    for (int s = 0; s < kSectors; ++s) {
        std::vector<double> profile(static_cast<std::size_t>(bins));
        std::vector<int> sectorCounts(static_cast<std::size_t>(bins));
        for (int b = 0; b < bins; ++b) {
            const std::size_t at = std::size_t(s * bins + b);
            sectorCounts[std::size_t(b)] = counts[at];
            profile[std::size_t(b)] = counts[at] ? sums[at] / counts[at] : 0.0;
        }
        peaks[std::size_t(s)] = sectorPeaks(std::move(profile), sectorCounts, binSize, noise);
    }

    // Link peaks into traces: from each unused peak, walk both ways around, taking in each sector the nearest
    // unused peak within a small step in radius.
    std::vector<RingTrace> traces;
    const auto pointOf = [&](int sector, double radius) {
        // Reverses the binning at the middle of a sector: sector 36 gives 2.5°. The sine goes with
        // the rows because the row offset was the first argument of atan2.
        const double angle = (sector + 0.5) * 2 * std::numbers::pi / kSectors - std::numbers::pi;
        return std::array<double, 2>{centre[0] + radius * std::sin(angle) / frame.pixel1,
                                     centre[1] + radius * std::cos(angle) / frame.pixel2};
    };
    for (int s0 = 0; s0 < kSectors; ++s0)
        for (Peak &seed : peaks[std::size_t(s0)]) {
            if (seed.used)
                continue;
            seed.used = true;
            RingTrace trace;
            trace.points.push_back(pointOf(s0, seed.radius));
            double total = seed.radius;
            // Each direction starts again from the seed's radius. Peaks taken on the first walk
            // are marked used, so the second cannot collect them again on a closed ring.
            for (int direction : {1, -1}) {
                double radius = seed.radius;
                int missed = 0;
                for (int step = 1; step < kSectors && missed <= kMaxMissedSectors; ++step) {
                    // The remainder of a negative number is negative in C++, hence the second one:
                    // from sector 2, five steps back give -3 and then 69.
                    const int s = ((s0 + direction * step) % kSectors + kSectors) % kSectors;
                    // The allowed step is three bins or 1.5% of the radius, whichever is larger,
                    // and half as much again after a gap. At 0.05 m that is 0.00075 m, or 0.001125
                    // m after a missed sector.
                    const double tolerance = std::max(3 * binSize, 0.015 * radius) * (missed > 0 ? 1.5 : 1.0);
                    Peak *best = nullptr;
                    for (Peak &p : peaks[std::size_t(s)])
                        if (!p.used && std::fabs(p.radius - radius) < tolerance &&
                            (!best || std::fabs(p.radius - radius) < std::fabs(best->radius - radius)))
                            best = &p;
                    if (!best) {
                        ++missed;
                        continue;
                    }
                    best->used = true;
                    missed = 0;
                    // Comparing with the last radius found, not the seed's, lets a trace follow a
                    // ring whose radius drifts because the assumed centre is off or the ring is
                    // not a circle.
                    radius = best->radius;
                    total += radius;
                    trace.points.push_back(pointOf(s, radius));
                }
            }
            // Peaks of a trace that is too short stay used, so they do not seed or join a later
            // one.
            if (trace.points.size() >= 6) {
                trace.radius = total / double(trace.points.size());
                traces.push_back(std::move(trace));
            }
        }
    std::sort(traces.begin(), traces.end(), [](const RingTrace &a, const RingTrace &b) { return a.radius < b.radius; });
    return traces;
}

// A circle about (a, b) with radius R satisfies x² + y² = 2ax + 2by + c with c = R² - a² - b².
// This is linear in a, b and c, so circles sharing a centre but each with its own c can be fitted
// in one least-squares solve, without a starting guess. At least two traces of eight points or
// more are required.
std::optional<std::array<double, 2>> concentricCentre(const std::vector<RingTrace> &traces, const Frame &frame)
{
    std::vector<const RingTrace *> longest;
    for (const RingTrace &t : traces)
        if (t.points.size() >= 8)
            longest.push_back(&t);
    std::sort(longest.begin(), longest.end(),
              [](const RingTrace *a, const RingTrace *b) { return a->points.size() > b->points.size(); });
    longest.resize(std::min<std::size_t>(longest.size(), 4));
    if (longest.size() < 2)
        return std::nullopt;
    // Unknowns a, b and one c per trace; the normal equations, solved by Gaussian elimination with pivoting.
    const std::size_t n = 2 + longest.size();
    // The extra last column holds the right-hand side; with four traces the system is 6 by 7.
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    for (std::size_t ring = 0; ring < longest.size(); ++ring)
        for (const auto &p : longest[ring]->points) {
            std::vector<double> row(n + 1, 0.0);
            const double x = p[0] * frame.pixel1, y = p[1] * frame.pixel2;
            row[0] = 2 * x;
            row[1] = 2 * y;
            row[2 + ring] = 1;
            row[n] = x * x + y * y;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j <= n; ++j)
                    m[i][j] += row[i] * row[j];
        }
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        std::swap(m[col], m[pivot]);
        // A vanishing pivot means the points do not fix the centre, so none is returned.
        if (!(std::fabs(m[col][col]) > 1e-300))
            return std::nullopt;
        // Clearing each column above the pivot as well as below leaves a diagonal matrix, so a and
        // b can be read off directly without back substitution.
        for (std::size_t r = 0; r < n; ++r)
            if (r != col) {
                const double f = m[r][col] / m[col][col];
                for (std::size_t j = col; j <= n; ++j)
                    m[r][j] -= f * m[col][j];
            }
    }
    const double a = m[0][n] / m[0][0], b = m[1][n] / m[1][1];
    if (!std::isfinite(a) || !std::isfinite(b))
        return std::nullopt;
    return std::array<double, 2>{a / frame.pixel1, b / frame.pixel2};
}

} // namespace ombrix::calib
