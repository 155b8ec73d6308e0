#include "calibrate.h"

#include "assign.h"
#include "centre.h"
#include "geometry.h"
#include "picking.h"
#include "ringsearch.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ombrix::calib {

namespace {

constexpr int kMaxRounds = 16;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    auto middle = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// Points far off their ring are dropped: whole rings whose points sit mostly off (another ring's top), then
// single points beyond five robust deviations.
std::vector<ControlPoint> withoutOutliers(const std::vector<ControlPoint> &points, const std::vector<double> &pixels)
{
    std::map<int, std::vector<double>> perRing;
    for (std::size_t i = 0; i < points.size(); ++i)
        perRing[points[i].ring].push_back(pixels[i]);
    std::map<int, double> ringMedian;
    std::vector<double> spread;
    for (auto &[ring, values] : perRing)
        ringMedian[ring] = median(values);
    for (std::size_t i = 0; i < points.size(); ++i)
        spread.push_back(std::fabs(pixels[i] - ringMedian[points[i].ring]));
    const double sigma = std::max(1.4826 * median(spread), 0.05);
    std::vector<ControlPoint> kept;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (std::fabs(ringMedian[points[i].ring]) < std::max(1.0, 3 * sigma) &&
            std::fabs(pixels[i] - ringMedian[points[i].ring]) < 5 * sigma)
            kept.push_back(points[i]);
    return kept;
}

struct Fit
{
    Refinement refinement;
    std::vector<ControlPoint> points;
};

// A fit, then the same fit without the outliers it shows.
std::variant<Fit, std::string> robustFit(const Frame &frame, const Calibrant &calibrant,
                                         const integrate::Geometry &start, std::vector<ControlPoint> points,
                                         const FixedParameters &fixed)
{
    for (int pass = 0; pass < 2; ++pass) {
        auto refined = refineGeometry(start, points, calibrant, frame.pixel1, frame.pixel2, fixed);
        if (auto *error = std::get_if<std::string>(&refined))
            return *error;
        Refinement &r = std::get<Refinement>(refined);
        std::vector<ControlPoint> kept =
            withoutOutliers(points, pixelResiduals(r.geometry, points, r.residuals, frame.pixel1, frame.pixel2));
        if (pass == 1 || kept.size() == points.size() || kept.size() < 10)
            return Fit{std::move(r), std::move(points)};
        points = std::move(kept);
    }
    return std::string("the fit does not converge");
}

// Fits with the parameters the user leaves free, but never rot3: it turns the whole picture about the beam,
// which leaves every 2θ as it is, so the rings cannot tell it; it keeps its start value. The wavelength, which
// small angles tie to the distance, is fixed again when the points leave it undetermined.
std::variant<Fit, std::string> finalFit(const Frame &frame, const Calibrant &calibrant,
                                        const integrate::Geometry &start, std::vector<ControlPoint> points,
                                        FixedParameters &fixed, std::vector<std::string> &notes)
{
    if (!fixed[Rot3]) {
        fixed[Rot3] = true;
        notes.push_back("rot3 kept at its start value: it turns the rings about the beam, which 2theta does not see");
    }
    auto fit = robustFit(frame, calibrant, start, points, fixed);
    const auto *f = std::get_if<Fit>(&fit);
    if (!fixed[Wavelength] && (!f || !(f->refinement.errors[Wavelength] < 1e-3 * start.wavelength))) {
        fixed[Wavelength] = true;
        notes.push_back("wavelength kept at its start value: the rings do not determine it");
        fit = robustFit(frame, calibrant, start, points, fixed);
    }
    return fit;
}

Calibration reportOf(const Frame &frame, const Calibrant &calibrant, const Fit &fit, const FixedParameters &fixed,
                     std::map<int, int> samples)
{
    Calibration c;
    c.geometry = fit.refinement.geometry;
    c.errors = fit.refinement.errors;
    c.fixed = fixed;
    c.points = fit.points;
    c.rmsTwoTheta = fit.refinement.rmsTwoTheta;
    const std::vector<double> residuals =
        twoThetaResiduals(c.geometry, c.points, calibrant, frame.pixel1, frame.pixel2);
    const std::vector<double> pixels = pixelResiduals(c.geometry, c.points, residuals, frame.pixel1, frame.pixel2);
    std::map<int, std::pair<int, double>> perRing;
    double total = 0;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        auto &[count, squares] = perRing[c.points[i].ring];
        ++count;
        squares += pixels[i] * pixels[i];
        total += pixels[i] * pixels[i];
        samples.try_emplace(c.points[i].ring, 0);
    }
    c.rmsPixels = c.points.empty() ? 0 : std::sqrt(total / double(c.points.size()));
    for (const auto &[ring, sampleCount] : samples) {
        RingReport report{ring, calibrant.dSpacings[std::size_t(ring)],
                          twoThetaOf(calibrant.dSpacings[std::size_t(ring)], c.geometry.wavelength)};
        report.samples = sampleCount;
        if (const auto it = perRing.find(ring); it != perRing.end()) {
            report.points = it->second.first;
            report.rmsPixels = std::sqrt(it->second.second / it->second.first);
        }
        c.rings.push_back(report);
    }
    return c;
}

// Why the calibrant does not explain the frame, or nothing when it does: most rings it puts on the detector
// between the first and last ring found must be seen (half at least: the weak reflections of
// the lower symmetries may not show), nearly every ring traced on the frame must lie on one of
// its rings, the points on the fitted rings, and the wavelength near the one given (a lattice scaled by the
// wavelength's change would fit as well otherwise).
std::string misfitOf(const Frame &frame, const Calibrant &calibrant, const Calibration &result,
                     const std::vector<RingTrace> &traces, double wavelength)
{
    const std::string notFollowed = "the rings do not follow the reflections of " + calibrant.name;
    int expected = 0, seen = 0, lowest = -1, highest = -1;
    for (const RingReport &r : result.rings)
        if (r.points > 0) {
            lowest = lowest < 0 ? r.ring : std::min(lowest, r.ring);
            highest = std::max(highest, r.ring);
        }
    for (const RingReport &r : result.rings)
        if (r.ring >= lowest && r.ring <= highest && r.samples >= 20) {
            ++expected;
            seen += r.points >= std::max(5, r.samples / 4);
        }
    if (expected == 0 || 2 * seen < expected)
        return notFollowed;

    const std::vector<double> tth = ringTwoThetas(calibrant, result.geometry.wavelength);
    int unexplained = 0;
    for (const RingTrace &trace : traces) {
        std::vector<ControlPoint> points;
        for (const auto &p : trace.points)
            points.push_back({p[0], p[1], 0});
        // Each point's distance to the nearest ring in 2θ, turned into pixels by the pixels per radian there.
        const std::vector<double> perRadian = pixelResiduals(
            result.geometry, points, std::vector<double>(points.size(), 1.0), frame.pixel1, frame.pixel2);
        const std::vector<double> twoTheta = twoThetaAt(result.geometry, points, frame.pixel1, frame.pixel2);
        std::vector<double> off;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double t = twoTheta[i];
            const auto near = std::lower_bound(tth.begin(), tth.end(), t);
            double gap = HUGE_VAL;
            if (near != tth.end())
                gap = *near - t;
            if (near != tth.begin())
                gap = std::min(gap, t - *(near - 1));
            off.push_back(gap * perRadian[i]);
        }
        unexplained += median(off) > 3.0;
    }
    if (4 * unexplained > int(traces.size()))
        return notFollowed;
    if (std::fabs(result.geometry.wavelength / wavelength - 1) > 0.02)
        return notFollowed + " at the wavelength given";
    if (!(result.rmsPixels < 1.0))
        return std::string("the fit does not converge: the points lie off the fitted rings");
    return {};
}

} // namespace

std::vector<double> ringTwoThetas(const Calibrant &calibrant, double wavelength)
{
    std::vector<double> out;
    for (double d : calibrant.dSpacings) {
        const double tth = twoThetaOf(d, wavelength);
        if (!std::isfinite(tth))
            break;
        out.push_back(tth);
    }
    return out;
}

std::variant<Calibration, std::string> calibrate(const Frame &frame, const Calibrant &calibrant,
                                                 const CalibrationSettings &settings, const Progress &progress)
{
    const auto carryOn = [&](double share) { return !progress || progress(share); };
    if (!(settings.wavelength > 0))
        return std::string("no wavelength");
    const double noise = pixelNoise(frame);
    auto centre = settings.guessCentre ? settings.guessCentre : findBeamCentre(frame);
    if (!centre)
        return std::string("no beam centre found on the detector; give a guess of the centre");
    if (!carryOn(0.1))
        return std::string("cancelled");
    // The centre found (or guessed) is only roughly right: the traces around it, taken as concentric circles,
    // give a better one, around which the rings are traced again.
    std::vector<RingTrace> traces = traceRings(frame, *centre, noise);
    for (int pass = 0; pass < 3; ++pass) {
        const auto better = concentricCentre(traces, frame);
        if (!better || std::hypot((*better)[0] - (*centre)[0], (*better)[1] - (*centre)[1]) < 1.0)
            break;
        std::vector<RingTrace> again = traceRings(frame, *better, noise);
        if (again.size() < 2)
            break;
        centre = better;
        traces = std::move(again);
    }
    if (traces.size() < 2)
        return std::string("no rings found");
    if (!carryOn(0.3))
        return std::string("cancelled");

    integrate::Geometry start;
    start.detector = settings.detector;
    start.wavelength = settings.wavelength;
    auto first = firstGeometry(traces, calibrant, frame, start, *centre, settings.guessDistance, settings.fixed);
    if (auto *error = std::get_if<std::string>(&first))
        return *error;
    integrate::Geometry g = std::get<FirstGeometry>(first).geometry;
    const std::vector<double> tth = ringTwoThetas(calibrant, settings.wavelength);

    // Rounds of picking: first the rings the traces gave, then each round a quarter further out, and two more
    // once the whole detector is reached. The wavelength stays until the final fit.
    double reach = 0;
    for (const ControlPoint &p : std::get<FirstGeometry>(first).points)
        reach = std::max(reach, tth[std::size_t(p.ring)] * 1.0001);
    FixedParameters growing = settings.fixed;
    growing[Rot3] = growing[Wavelength] = true;
    std::optional<Fit> fit;
    std::map<int, int> samples;
    int fullRounds = 0;
    for (int round = 0; round < kMaxRounds && fullRounds < 2; ++round) {
        const double limit = maxTwoTheta(frame, g);
        if (round > 0) {
            reach = std::min(reach * 1.25, limit);
        }
        fullRounds += reach >= limit;
        PickingSettings picking;
        picking.noise = noise;
        picking.maxHalfWindow = round == 0 ? 12 : fullRounds > 0 ? 5 : 8;
        std::vector<ControlPoint> points;
        samples.clear();
        for (std::size_t k = 0; k < tth.size() && tth[k] <= reach; ++k) {
            PickedRing picked = pickRing(frame, g, tth, int(k), picking);
            samples[picked.ring] = picked.samples;
            if (picked.points.size() >= 5 && 5 * picked.points.size() >= std::size_t(picked.samples))
                points.insert(points.end(), picked.points.begin(), picked.points.end());
        }
        if (points.size() < 20)
            return std::string("no rings found");
        auto next = robustFit(frame, calibrant, g, std::move(points), growing);
        if (auto *error = std::get_if<std::string>(&next))
            return *error;
        fit = std::move(std::get<Fit>(next));
        g = fit->refinement.geometry;
        if (!carryOn(0.3 + 0.6 * (round + 1) / kMaxRounds))
            return std::string("cancelled");
    }

    FixedParameters fixed = settings.fixed;
    std::vector<std::string> notes;
    auto last = finalFit(frame, calibrant, g, fit->points, fixed, notes);
    if (auto *error = std::get_if<std::string>(&last))
        return *error;
    Calibration result = reportOf(frame, calibrant, std::get<Fit>(last), fixed, samples);
    result.notes = std::move(notes);

    if (const std::string misfit = misfitOf(frame, calibrant, result, traces, settings.wavelength); !misfit.empty())
        return misfit;
    carryOn(1.0);
    return result;
}

std::variant<Calibration, std::string> refitPoints(const Frame &frame, const Calibrant &calibrant,
                                                   const integrate::Geometry &start, std::vector<ControlPoint> points,
                                                   const FixedParameters &userFixed)
{
    FixedParameters fixed = userFixed;
    std::vector<std::string> notes;
    auto fit = finalFit(frame, calibrant, start, std::move(points), fixed, notes);
    if (auto *error = std::get_if<std::string>(&fit))
        return *error;
    Calibration result = reportOf(frame, calibrant, std::get<Fit>(fit), fixed, {});
    result.notes = std::move(notes);
    return result;
}

} // namespace ombrix::calib
