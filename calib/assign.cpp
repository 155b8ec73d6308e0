/*
 * Names the reflection behind each traced ring and turns that into a starting geometry. Distances
 * are guessed by pairing inner traces with reflections, each guess is scored on a flat detector,
 * and the best few are refined; the fit with the smallest pixel residual is returned. Traces must
 * come sorted by growing radius and d-spacings by falling size, since the search, the cut-offs and
 * the expected range rely on that order.
 */
#include "assign.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ombrix::calib {

namespace {

constexpr std::size_t kInnerTraces = 8;
constexpr double kRadiusTolerance = 0.025; // relative, for a detector not yet known to be tilted

struct Candidate
{
    double distance = 0;
    std::map<int, std::size_t> rings; // reflection -> trace
    // Error sums the relative radius misfits of the matched reflections; it only breaks ties
    // between equal scores.
    double score = 0, error = 0;
};

// How well the distance explains the traces: each trace taken by the reflection whose flat-detector radius
// D tan 2θ lies nearest (within the tolerance), minus half a point for each reflection expected among them
// that shows no trace.
Candidate scored(double distance, const std::vector<RingTrace> &traces, const std::vector<double> &tanTwoTheta)
{
    Candidate c;
    c.distance = distance;
    std::map<int, double> errors;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const double r = traces[i].radius;
        // The first reflection at or beyond the trace and the one before it are the only ones that
        // can be nearest. If several traces claim one reflection, the smallest misfit keeps it.
        const auto it = std::lower_bound(tanTwoTheta.begin(), tanTwoTheta.end(), r / distance);
        for (auto near : {it, it == tanTwoTheta.begin() ? it : it - 1}) {
            if (near == tanTwoTheta.end())
                continue;
            const int k = int(near - tanTwoTheta.begin());
            const double e = std::fabs(distance * *near - r) / r;
            if (e < kRadiusTolerance && (!errors.count(k) || e < errors[k])) {
                errors[k] = e;
                c.rings[k] = i;
            }
        }
    }
    const double low = traces.front().radius * (1 - kRadiusTolerance);
    const double high = traces.back().radius * (1 + kRadiusTolerance);
    int expected = 0;
    for (double t : tanTwoTheta)
        expected += distance * t >= low && distance * t <= high;
    const int matched = int(c.rings.size());
    // The penalty holds back long distances, which crowd so many reflections into the traced range
    // that some always fit: 6 matched of 8 expected scores 6 - 0.5 * 2 = 5.
    c.score = matched - 0.5 * std::max(0, expected - matched);
    for (const auto &[k, e] : errors)
        if (c.rings.count(k) && c.rings[k] < traces.size())
            c.error += e;
    return c;
}

} // namespace

std::variant<FirstGeometry, std::string> firstGeometry(const std::vector<RingTrace> &allTraces,
                                                       const Calibrant &calibrant, const Frame &frame,
                                                       const integrate::Geometry &start, std::array<double, 2> centre,
                                                       std::optional<double> guessDistance,
                                                       const FixedParameters &userFixed)
{
    const std::vector<RingTrace> traces(allTraces.begin(),
                                        allTraces.begin() + std::ptrdiff_t(std::min(kInnerTraces, allTraces.size())));
    std::vector<double> tanTwoTheta;
    for (double d : calibrant.dSpacings) {
        const double tth = twoThetaOf(d, start.wavelength);
        // Written negated so that the NaN of a reflection beyond the wavelength's reach also ends
        // the loop. The limit stays below π/2, where the tangent diverges.
        if (!(tth < 1.5))
            break;
        // Nothing is skipped before the break, so an index here is also the index into dSpacings,
        // and it becomes the ring number of the control points.
        tanTwoTheta.push_back(std::tan(tth));
    }
    if (traces.size() < 2 || tanTwoTheta.empty())
        return std::string("no rings found");

    std::vector<Candidate> candidates;
    for (std::size_t anchor = 0; anchor < std::min<std::size_t>(3, traces.size()); ++anchor)
        for (std::size_t k = 0; k < std::min<std::size_t>(60, tanTwoTheta.size()); ++k) {
            // Supposes that this trace is reflection k: radius 0.05 over tangent 0.1 gives
            // distance 0.5. Trying three anchors keeps one stray inner trace from spoiling the
            // search.
            const double distance = traces[anchor].radius / tanTwoTheta[k];
            if (guessDistance && std::fabs(distance / *guessDistance - 1) > 0.3)
                continue;
            Candidate c = scored(distance, traces, tanTwoTheta);
            const std::size_t matched = c.rings.size();
            // At least half as many reflections as traces must match: 4 for 8 traces, 3 for 5.
            if (matched >= 2 && 2 * matched >= traces.size())
                candidates.push_back(std::move(c));
        }
    if (candidates.empty())
        return "the rings match no reflection of " + calibrant.name;
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.score != b.score ? a.score > b.score : a.error < b.error;
    });

    // The best few candidates each get a fit; the one whose fitted rings explain the traces best wins.
    FixedParameters fixed = userFixed;
    // Turning the detector about the beam leaves the rings unchanged, and wavelength trades off
    // against distance, so the rings cannot settle either here.
    fixed[Rot3] = fixed[Wavelength] = true;
    std::optional<FirstGeometry> best;
    double bestRms = HUGE_VAL;
    for (std::size_t c = 0; c < std::min<std::size_t>(5, candidates.size()); ++c) {
        const Candidate &candidate = candidates[c];
        // Candidates are sorted by score, so all later ones are too weak as well.
        if (candidate.score < candidates.front().score - 1)
            break;
        integrate::Geometry g = start;
        g.dist = userFixed[Distance] && guessDistance ? *guessDistance : candidate.distance;
        // Pixel indices count from pixel centres, hence the half: index 100 with 172 µm pixels
        // lies at 17.286 mm. The beam centre equals the PONI only while the rotations are zero.
        g.poni1 = (centre[0] + 0.5) * frame.pixel1;
        g.poni2 = (centre[1] + 0.5) * frame.pixel2;
        g.rot1 = g.rot2 = g.rot3 = 0;
        std::vector<ControlPoint> points;
        for (const auto &[ring, trace] : candidate.rings)
            for (const auto &p : traces[trace].points)
                points.push_back({p[0], p[1], ring});
        auto refined = refineGeometry(g, points, calibrant, frame.pixel1, frame.pixel2, fixed);
        if (!std::holds_alternative<Refinement>(refined)) {
            // Too few points to tilt the detector: keep it flat.
            fixed[Rot1] = fixed[Rot2] = true;
            refined = refineGeometry(g, points, calibrant, frame.pixel1, frame.pixel2, fixed);
            // The flags are shared by all candidates, so the user's choice is restored to let the
            // next one tilt again.
            fixed[Rot1] = userFixed[Rot1];
            fixed[Rot2] = userFixed[Rot2];
        }
        // Residuals compared in pixels, since the candidates differ in distance and angles.
        const auto *r = std::get_if<Refinement>(&refined);
        if (!r)
            continue;
        double squares = 0;
        for (double v : pixelResiduals(r->geometry, points, r->residuals, frame.pixel1, frame.pixel2))
            squares += v * v;
        if (const double rms = std::sqrt(squares / double(points.size())); rms < bestRms) {
            bestRms = rms;
            best = FirstGeometry{r->geometry, std::move(points), int(candidate.rings.size())};
        }
    }
    if (!best)
        return "the rings match no reflection of " + calibrant.name;
    return *best;
}

} // namespace ombrix::calib
