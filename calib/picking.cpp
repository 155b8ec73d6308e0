/*
 * Finds where rings predicted by a geometry really show in a frame. pickRing goes around one ring
 * and pickNear handles a single position, but both take a search width from the neighbouring rings
 * and leave the work at an azimuth to pickAcross. That function samples a line across the ring,
 * subtracts a straight floor and returns the centroid of the peak. The ring list must ascend,
 * since the search width and the nearest-ring lookup rely on its order. maxTwoTheta stands apart
 * and measures how far in 2θ the frame reaches.
 */
#include "picking.h"

#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::calib {

namespace {

struct PixelPoint
{
    double row, col;
};

// Dividing by the pixel size puts pixel centres at half-integers, while control points have them
// at whole numbers, hence the 0.5: a position 10.5 pixels along the rows is row 10.
std::optional<PixelPoint> pixelAt(const integrate::Orientation &orientation, const Frame &frame, double twoTheta,
                                  double chi)
{
    const auto p = orientation.pointAt(twoTheta, chi);
    if (!p)
        return std::nullopt;
    return PixelPoint{(*p)[0] / frame.pixel1 - 0.5, (*p)[1] / frame.pixel2 - 0.5};
}

} // namespace

namespace {

// Half the 2θ distance to the nearer neighbour of ring k, so that a search never reaches another ring's top;
// nothing when a neighbour lies too close to tell the two apart.
std::optional<double> halfWindowOf(const std::vector<double> &ringTwoTheta, std::size_t k)
{
    const double tth = ringTwoTheta[k];
    // A missing neighbour counts as infinitely far, so the first and last rings are limited by
    // their one real neighbour.
    const double below = k > 0 ? tth - ringTwoTheta[k - 1] : HUGE_VAL;
    const double above = k + 1 < ringTwoTheta.size() ? ringTwoTheta[k + 1] - tth : HUGE_VAL;
    const double gap = std::min(below, above);
    if (!std::isfinite(gap))
        return ringTwoTheta.size() == 1 ? std::optional<double>(0.05) : std::nullopt;
    // Using 0.45 instead of 0.5 keeps the searches of adjacent rings apart: with rings at 0.10,
    // 0.14 and 0.20 rad the middle one gets 0.45 * 0.04 = 0.018 rad.
    return 0.45 * gap;
}

enum class Across
{
    Unreadable, // off the frame or over invalid pixels
    NoPeak,
    Peak
};

// The intensity across ring k at azimuth χ: the sub-pixel centroid of the top of its peak over a straight
// floor through both ends of the search.
Across pickAcross(const Frame &frame, const integrate::Orientation &orientation, double tth, double halfWindow,
                  double chi, const PickingSettings &settings, std::vector<double> &values, ControlPoint &point)
{
    const auto centre = pixelAt(orientation, frame, tth, chi);
    // The inner end stops at 2θ = 0, since a ring close to the beam can have a window wider than
    // its own angle.
    const auto inner = pixelAt(orientation, frame, tth - std::min(halfWindow, tth), chi);
    const auto outer = pixelAt(orientation, frame, tth + halfWindow, chi);
    if (!centre || !inner || !outer || !frame.inside(centre->row, centre->col))
        return Across::Unreadable;
    // Shortens a side to maxHalfWindow pixels along its own direction and leaves the centre in
    // place: with a limit of 12, an end 30 pixels away is scaled by 0.4. The two sides are clipped
    // separately, so they may differ in length.
    const auto clip = [&](PixelPoint end) {
        const double dr = end.row - centre->row, dc = end.col - centre->col;
        const double length = std::hypot(dr, dc);
        const double f = length > settings.maxHalfWindow ? settings.maxHalfWindow / length : 1.0;
        return PixelPoint{centre->row + f * dr, centre->col + f * dc};
    };
    const PixelPoint a = clip(*inner), b = clip(*outer);
    const double length = std::hypot(b.row - a.row, b.col - a.col);
    if (length < 3)
        return Across::Unreadable;
    // Samples lie about half a pixel apart with both ends included, so 10 pixels give 21 samples.
    // The length check above guarantees at least 7, which the averages at the ends and the margins
    // around the top need.
    const int n = int(length / 0.5) + 1;
    values.assign(std::size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / double(n - 1);
        const auto v = frame.sample(a.row + t * (b.row - a.row), a.col + t * (b.col - a.col));
        // One unreadable sample discards the whole line, because a gap could hide the top or spoil
        // the floor.
        if (!v)
            return Across::Unreadable;
        values[std::size_t(i)] = *v;
    }
    // Two samples are averaged at each end so that a single noisy one does not tilt the floor.
    const double left = (values[0] + values[1]) / 2;
    const double right = (values[std::size_t(n - 1)] + values[std::size_t(n - 2)]) / 2;
    int top = 0;
    double height = -HUGE_VAL;
    for (int i = 0; i < n; ++i) {
        const double s = values[std::size_t(i)] - (left + (right - left) * double(i) / double(n - 1));
        values[std::size_t(i)] = s;
        if (s > height) {
            height = s;
            top = i;
        }
    }
    // A top within two samples of an end is more likely the slope of something outside the search
    // than a peak. The negated comparison also turns away a height that is not a number.
    if (top < 2 || top > n - 3 || !(height > 4 * settings.noise))
        return Across::NoPeak;
    double weight = 0, moment = 0;
    // Runs outwards from the top and stops at half height, so a second bump further along has no
    // pull. Weights are the excess over half height: values 4, 10, 8 at samples 9, 10, 11 weigh 0,
    // 5, 3 and give 83 / 8 = 10.375. The top itself keeps the total weight above zero.
    for (int i = top; i >= 0 && values[std::size_t(i)] > height / 2; --i) {
        weight += values[std::size_t(i)] - height / 2;
        moment += (values[std::size_t(i)] - height / 2) * i;
    }
    for (int i = top + 1; i < n && values[std::size_t(i)] > height / 2; ++i) {
        weight += values[std::size_t(i)] - height / 2;
        moment += (values[std::size_t(i)] - height / 2) * i;
    }
    const double t = moment / weight / double(n - 1);
    point.row = a.row + t * (b.row - a.row);
    point.col = a.col + t * (b.col - a.col);
    return Across::Peak;
}

} // namespace

PickedRing pickRing(const Frame &frame, const integrate::Geometry &geometry, const std::vector<double> &ringTwoTheta,
                    int ring, const PickingSettings &settings)
{
    PickedRing picked;
    picked.ring = ring;
    const auto halfWindow = halfWindowOf(ringTwoTheta, std::size_t(ring));
    const double tth = ringTwoTheta[std::size_t(ring)];
    const integrate::Orientation orientation(geometry);
    const auto onRing = orientation.pointAt(tth, 0.0);
    if (!halfWindow || !onRing)
        return picked;
    // Steps around the ring of about two pixels of arc, from its radius about the beam.
    const std::array<double, 2> beam = orientation.beamCentre();
    const double radiusPx =
        std::hypot(((*onRing)[0] - beam[0]) / frame.pixel1, ((*onRing)[1] - beam[1]) / frame.pixel2);
    // A radius of 100 pixels gives 314 steps. The clamp needs its upper bound to be no less than
    // 36, so maxPointsPerRing must be at least 9.
    const int steps = std::clamp(int(2 * std::numbers::pi * radiusPx / 2.0), 36, 4 * settings.maxPointsPerRing);
    std::vector<double> values;
    for (int step = 0; step < steps; ++step) {
        const double chi = -std::numbers::pi + (step + 0.5) * 2 * std::numbers::pi / steps;
        ControlPoint point{0, 0, ring};
        const Across found = pickAcross(frame, orientation, tth, *halfWindow, chi, settings, values, point);
        picked.samples += found != Across::Unreadable;
        if (found == Across::Peak)
            picked.points.push_back(point);
    }
    // Evenly thinned to the most a ring may bring, so that no ring outweighs the others by its length alone.
    if (int(picked.points.size()) > settings.maxPointsPerRing) {
        std::vector<ControlPoint> thinned;
        // The fractional stride spreads the losses over the whole ring: 500 points cut to 360 give
        // a stride of 1.39 and keep indices 0, 1, 2, 4 and so on.
        const double stride = double(picked.points.size()) / settings.maxPointsPerRing;
        for (int i = 0; i < settings.maxPointsPerRing; ++i)
            thinned.push_back(picked.points[std::size_t(double(i) * stride)]);
        picked.points = std::move(thinned);
    }
    return picked;
}

std::optional<ControlPoint> pickNear(const Frame &frame, const integrate::Geometry &geometry,
                                     const std::vector<double> &ringTwoTheta, double row, double col,
                                     const PickingSettings &settings)
{
    if (ringTwoTheta.empty())
        return std::nullopt;
    const integrate::Orientation orientation(geometry);
    const integrate::LabVector t = orientation.lab((row + 0.5) * frame.pixel1, (col + 0.5) * frame.pixel2);
    const double tth = integrate::Orientation::twoTheta(t);
    // The search yields the first ring at or beyond the position; the one before it wins if
    // strictly closer or if there is none beyond. The empty list has been turned away above, so k
    // ends as a valid index.
    const auto nearest = std::lower_bound(ringTwoTheta.begin(), ringTwoTheta.end(), tth);
    std::size_t k = std::size_t(nearest - ringTwoTheta.begin());
    if (k == ringTwoTheta.size() || (k > 0 && tth - ringTwoTheta[k - 1] < ringTwoTheta[k] - tth))
        k = k == 0 ? 0 : k - 1;
    const auto halfWindow = halfWindowOf(ringTwoTheta, k);
    if (!halfWindow)
        return std::nullopt;
    std::vector<double> values;
    ControlPoint point{0, 0, int(k)};
    if (pickAcross(frame, orientation, ringTwoTheta[k], *halfWindow, integrate::Orientation::chi(t), settings, values,
                   point) != Across::Peak)
        return std::nullopt;
    return point;
}

double maxTwoTheta(const Frame &frame, const integrate::Geometry &geometry)
{
    const integrate::Orientation orientation(geometry);
    double best = 0;
    // The fractions span the full frame from its first edge to its last, so the outer pixel
    // borders count and not just the pixel centres.
    for (double fr : {0.0, 0.5, 1.0})
        for (double fc : {0.0, 0.5, 1.0}) {
            const double p1 = fr * double(frame.rows) * frame.pixel1, p2 = fc * double(frame.cols) * frame.pixel2;
            best = std::max(best, integrate::Orientation::twoTheta(orientation.lab(p1, p2)));
        }
    return best;
}

} // namespace ombrix::calib
