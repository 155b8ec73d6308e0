// Integrator::create: from a geometry, settings and corrections to the compact per-pixel form.
#include "accumulate.h"
#include "allocator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::integrate {

namespace {

constexpr int kMaxBins = 100000;
constexpr double kEps32 = 1.0 + 1.0 / 8388608.0; // numpy's float32 epsilon widening of the upper end

std::string shapeText(std::size_t rows, std::size_t cols)
{
    return std::to_string(rows) + " x " + std::to_string(cols);
}

// An empty array, or a 2-D array of the frame's shape.
std::optional<std::string> checkShape(const NdArray &a, const char *what, std::size_t rows, std::size_t cols)
{
    if (a.isEmpty() || (a.ndim() == 2 && a.dim(0) == rows && a.dim(1) == cols))
        return std::nullopt;
    std::string shape;
    for (std::size_t d : a.shape())
        shape += (shape.empty() ? "" : " x ") + std::to_string(d);
    return std::string(what) + " has shape " + shape + ", the frame " + shapeText(rows, cols);
}

std::vector<double> asDoubles(const NdArray &a)
{
    std::vector<double> out(a.size());
    dispatchDType(a.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *p = a.data<T>();
        for (std::size_t k = 0; k < out.size(); ++k)
            out[k] = static_cast<double>(p[k]);
    });
    return out;
}

// Returns the first problem found, or nullopt when there is none. Comparisons such as !(x > 0) are
// negated so that a NaN is refused too.
std::optional<std::string> checkSettings(const Geometry &g, const IntegrationSettings &s)
{
    if (unitNeedsWavelength(s.unit) && !(g.wavelength > 0))
        return std::string("the geometry gives no wavelength, which q needs");
    if (s.bins < 0 || s.bins > kMaxBins)
        return "bins must be 0 (automatic) or 1.." + std::to_string(kMaxBins);
    if (s.radialRange) {
        const auto [r0, r1] = *s.radialRange;
        if (!std::isfinite(r0) || !std::isfinite(r1) || r0 >= r1)
            return std::string("the radial range must have start < stop");
    }
    if (s.azimuth && (!std::isfinite(s.azimuth->a0) || !std::isfinite(s.azimuth->a1)))
        return std::string("the azimuth range must be finite");
    if (s.polarization && !(*s.polarization >= -1.0 && *s.polarization <= 1.0))
        return std::string("the polarization factor must lie in -1..1");
    // Both ends are excluded because measurePixels takes log(t0), infinite at 0, and divides by 1
    // - t0, zero at 1.
    if (s.incidenceT0 && !(*s.incidenceT0 > 0.0 && *s.incidenceT0 < 1.0))
        return std::string("the screen transmission t0 must lie strictly between 0 and 1");
    if (s.threads < 0)
        return std::string("threads must not be negative");
    return std::nullopt;
}

template <class W> void resizeValues(PixelValues<W> &v, std::size_t n, bool dark, bool bbox)
{
    v.norm = hugePageVector<W>(n);
    if (dark)
        v.dark = hugePageVector<W>(n);
    if (bbox) {
        v.wFirst = hugePageVector<W>(n);
        v.wLast = hugePageVector<W>(n);
        v.wMiddle = hugePageVector<W>(n);
    }
}

// Per-pixel results of the first pass, before the bins are known.
struct FirstPass
{
    std::vector<double> centre; // radial value, internal unit
    std::vector<float> delta;   // half-width of the box (bbox); pyFAI keeps it in float32 too
    std::vector<std::uint8_t> keep;
    double lowest = INFINITY, highest = -INFINITY;
    double farthest2 = 0; // squared distance from the beam centre in pixels
    std::size_t kept = 0;
};

// Visits each pixel once to settle whether it counts, its normalisation factor, its radial value
// and, for BBox, its half-width. The keep array comes in with unusable pixels cleared and goes out
// in the result with further ones cleared by the arc and the norm. normOut must have room for rows
// * cols values; the entries of dropped pixels are not written.
template <class W>
FirstPass measurePixels(const Integrator::Impl &impl, W *normOut, std::vector<std::uint8_t> keep,
                        const std::vector<double> &flat, double pixel1, double pixel2)
{
    const IntegrationSettings &s = impl.settings;
    const bool bbox = s.split == Split::BBox;
    const std::size_t rows = impl.rows, cols = impl.cols;
    const Orientation &o = impl.orientation;
    const PixelPositions &pos = impl.positions;
    const std::vector<double> *splineArea =
        pos.grid && !pos.grid->splineArea.empty() && s.solidAngle ? &pos.grid->splineArea : nullptr;
    const auto beam = o.beamCentre();

    FirstPass out;
    out.centre = hugePageVector<double>(rows * cols);
    if (bbox)
        out.delta = hugePageVector<float>(rows * cols);

    std::vector<double> cornerUp(bbox ? cols + 1 : 0), cornerDown(bbox ? cols + 1 : 0);
    const auto cornerRow = [&](std::size_t i, std::vector<double> &row) {
        for (std::size_t j = 0; j <= cols; ++j) {
            const auto [p1, p2] = pos.corner(i, j);
            row[j] = o.radial(o.lab(p1, p2), s.unit);
        }
    };
    if (bbox)
        cornerRow(0, cornerUp);

    const double f = s.polarization.value_or(0.0);
    const double logT0 = s.incidenceT0 ? std::log(*s.incidenceT0) : 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (bbox)
            cornerRow(i + 1, cornerDown);
        for (std::size_t j = 0; j < cols; ++j) {
            const std::size_t k = i * cols + j;
            if (!keep[k])
                continue;
            const auto [p1, p2] = pos.centre(i, j);
            const LabVector t = o.lab(p1, p2);
            // Pixels off the arc are dropped before their radius is looked at, so they do not
            // stretch the automatic radial range.
            if (s.azimuth && !onArc(*s.azimuth, Orientation::chi(t) * (180.0 / std::numbers::pi))) {
                keep[k] = 0;
                continue;
            }
            double norm = flat.empty() ? 1.0 : flat[k];
            // With c the square of cos 2theta, the factor is (1 + c - f cos 2chi (1 - c)) / 2. For
            // c = 0.5 and cos 2chi = 1 it is 0.75 at f = 0 and 0.5 at f = 1. On the beam axis r2
            // is 0 and chi has no meaning, but c is 1 there, so the 1.0 chosen for cos2chi is
            // multiplied by 0.
            if (s.polarization) {
                const double r2 = t.t1 * t.t1 + t.t2 * t.t2;
                const double cos2tth2 = t.t3 * t.t3 / (r2 + t.t3 * t.t3);
                const double cos2chi = r2 > 0 ? (t.t2 * t.t2 - t.t1 * t.t1) / r2 : 1.0;
                norm *= 0.5 * (1.0 + cos2tth2 - f * cos2chi * (1.0 - cos2tth2));
            }
            if (s.solidAngle || s.incidenceT0) {
                const double cosA = o.cosIncidence(p1, p2);
                if (s.solidAngle)
                    norm *= cosA * cosA * cosA * (splineArea ? (*splineArea)[k] : 1.0);
                // The share absorbed along the slanted path, relative to normal incidence. With t0
                // = 0.5 and cosA = 0.5 the path is twice as long, so 0.25 passes and the factor is
                // 0.75 / 0.5 = 1.5.
                if (s.incidenceT0)
                    norm *= (1.0 - std::exp(logT0 / cosA)) / (1.0 - *s.incidenceT0);
            }
            // A NaN fails the first test and an infinity the second. This stands before the extent
            // is updated, so a dropped pixel affects neither the automatic range nor the bin
            // count.
            if (!(norm > 0) || !std::isfinite(norm)) {
                keep[k] = 0;
                continue;
            }
            const double r = o.radial(t, s.unit);
            out.centre[k] = r;
            normOut[k] = static_cast<W>(norm);
            double low = r, high = r;
            if (bbox) {
                // The half-width reaches the corner whose radial value lies farthest from the
                // centre's, so the box is symmetric and covers all four corners.
                const double d = std::max({std::abs(cornerUp[j] - r), std::abs(cornerUp[j + 1] - r),
                                           std::abs(cornerDown[j] - r), std::abs(cornerDown[j + 1] - r)});
                out.delta[k] = static_cast<float>(d);
                // The automatic range must not begin below radius 0. A pixel at r = 1 with d = 1.5
                // reports 0 to 2.5, while assignBins still works with its full box from -0.5.
                low = std::max(0.0, r - d);
                high = r + d;
            }
            out.lowest = std::min(out.lowest, low);
            out.highest = std::max(out.highest, high);
            const double d1 = (p1 - beam[0]) / pixel1, d2 = (p2 - beam[1]) / pixel2;
            out.farthest2 = std::max(out.farthest2, d1 * d1 + d2 * d2);
            ++out.kept;
        }
        // The lower corners of this row are the upper corners of the next, so each corner row is
        // computed once.
        if (bbox)
            std::swap(cornerUp, cornerDown);
    }
    out.keep = std::move(keep);
    return out;
}

// The radial extent of every pixel centre and the farthest one from the beam, mask and arc aside: the axis of a
// selection that holds no pixel, so that its patterns are zeros over the bins a user would expect.
void measureWholeDetector(const Integrator::Impl &impl, FirstPass &pass, double pixel1, double pixel2)
{
    // Relies on pass still holding its starting extremes. Only centres are measured, so the box
    // half-widths play no part here.
    const Orientation &o = impl.orientation;
    const auto beam = o.beamCentre();
    for (std::size_t i = 0; i < impl.rows; ++i)
        for (std::size_t j = 0; j < impl.cols; ++j) {
            const auto [p1, p2] = impl.positions.centre(i, j);
            const double r = o.radial(o.lab(p1, p2), impl.settings.unit);
            pass.lowest = std::min(pass.lowest, r);
            pass.highest = std::max(pass.highest, r);
            const double d1 = (p1 - beam[0]) / pixel1, d2 = (p2 - beam[1]) / pixel2;
            pass.farthest2 = std::max(pass.farthest2, d1 * d1 + d2 * d2);
        }
}

// Turns each kept pixel's radial value into a first bin and, for BBox, a span with weights, and
// adds up the norm and pixel count of each bin. impl.lo, impl.hi and settings.bins must be final
// beforehand, with hi above lo and at least one bin.
template <class W> void assignBins(Integrator::Impl &impl, const FirstPass &pass, PixelValues<W> &values)
{
    const int bins = impl.settings.bins;
    const double lo = impl.lo, hi = impl.hi;
    const double perBin = bins / (hi - lo);
    const bool bbox = impl.settings.split == Split::BBox;
    const std::size_t n = impl.rows * impl.cols;
    impl.first = hugePageVector<std::uint32_t>(n);
    std::fill(impl.first.begin(), impl.first.end(), Integrator::Impl::kNone);
    if (bbox)
        impl.span = hugePageVector<std::uint32_t>(n);
    impl.sumNorm.assign(bins, 0.0);
    impl.sumCount.assign(bins, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        if (!pass.keep[k])
            continue;
        const double r = pass.centre[k];
        const double norm = static_cast<double>(values.norm[k]);
        double a = r, b = r;
        if (bbox) {
            a = r - pass.delta[k];
            b = r + pass.delta[k];
        }
        // A box without width would make inv a division by zero, so it is handled as a point even
        // under BBox.
        if (!bbox || b <= a) {
            if (r < lo || r > hi)
                continue;
            // A value exactly at hi computes to bin number bins and is moved into the last one:
            // with 100 bins over 0..10, r = 10 gives 100 and lands in 99.
            const auto bin = std::min(static_cast<int>((r - lo) * perBin), bins - 1);
            impl.first[k] = static_cast<std::uint32_t>(bin);
            if (bbox) {
                impl.span[k] = 1;
                values.wFirst[k] = W(1);
            }
            impl.sumNorm[bin] += norm;
            impl.sumCount[bin] += 1.0;
            ++impl.valid;
            continue;
        }
        // The box [a, b] in bin coordinates, each bin taking the share of the box it overlaps. As pyFAI does,
        // a box that overlaps the range puts its parts beyond the ends into the end bins, and one wholly
        // outside is left out.
        if (b < lo || a > hi)
            continue;
        // For bins of width 1 from lo = 0, a box from 2.25 to 4.75 has inv = 0.4, ka = 2 and kb =
        // 4. The weights are 0.75 * 0.4 = 0.3, then 0.4 for the full bin 3, then 0.3, which add up
        // to 1.
        const double fa = (a - lo) * perBin, fb = (b - lo) * perBin;
        const double inv = 1.0 / (fb - fa);
        const double ka = std::clamp(std::floor(fa), 0.0, bins - 1.0);
        // ceil - 1 keeps a box that ends exactly on a bin edge out of the next bin: fb = 4 gives
        // bin 3. The lower bound ka catches b = lo, where the formula gives -1.
        const double kb = std::clamp(std::ceil(fb) - 1.0, ka, bins - 1.0);
        const auto share = [&](double bin) {
            // Using fa and fb unclamped is what adds the overhang to the end bins. With fa = -0.5
            // and fb = 1.5, bin 0 takes 1.5 * 0.5 = 0.75 and bin 1 takes 0.25.
            const double from = bin == ka ? fa : bin;
            const double to = bin == kb ? fb : bin + 1.0;
            return (to - from) * inv;
        };
        const auto binA = static_cast<std::uint32_t>(ka), binB = static_cast<std::uint32_t>(kb);
        impl.first[k] = binA;
        impl.span[k] = binB - binA + 1;
        values.wFirst[k] = static_cast<W>(share(ka));
        values.wLast[k] = static_cast<W>(share(kb));
        values.wMiddle[k] = static_cast<W>(inv);
        for (std::uint32_t bin = binA; bin <= binB; ++bin) {
            // The sums use the weights as stored in W, after rounding. When the box lies in one
            // bin, wFirst and wLast are both 1 and the test for binA comes first, so the pixel is
            // added once.
            const double c = static_cast<double>(bin == binA   ? values.wFirst[k]
                                                 : bin == binB ? values.wLast[k]
                                                               : values.wMiddle[k]);
            impl.sumNorm[bin] += c * norm;
            impl.sumCount[bin] += c;
        }
        ++impl.valid;
    }
}

} // namespace

const std::vector<float> &Integrator::Impl::chiMap() const
{
    // Computed on first use and then shared; call_once makes concurrent callers wait for the one
    // that fills the array, and the returned reference is to the member itself.
    std::call_once(chiOnce, [this] {
        chiDeg.resize(rows * cols);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                const auto [p1, p2] = positions.centre(i, j);
                chiDeg[i * cols + j] =
                    static_cast<float>(Orientation::chi(orientation.lab(p1, p2)) * (180.0 / std::numbers::pi));
            }
    });
    return chiDeg;
}

// Checks the input, builds the pixel positions, marks unusable pixels, measures the rest and then
// assigns them to bins. The order matters: the first pass needs positions and norm storage, the
// automatic bin count and limits need its extremes, and assignBins needs both.
std::variant<Integrator, std::string> Integrator::create(const Geometry &geometry, std::size_t rows, std::size_t cols,
                                                         const IntegrationSettings &settings,
                                                         const Corrections &corrections, const Spline *spline)
{
    if (auto error = checkSettings(geometry, settings))
        return *error;
    if (rows == 0 || cols == 0)
        return std::string("the frame is empty");
    for (auto [array, what] :
         {std::pair{&corrections.mask, "the mask"}, {&corrections.dark, "the dark"}, {&corrections.flat, "the flat"}})
        if (auto error = checkShape(*array, what, rows, cols))
            return *error;
    auto fitted = fitFrameShape(geometry.detector, rows, cols);
    if (auto *error = std::get_if<std::string>(&fitted))
        return *error;
    const Binning binning = std::get<Binning>(fitted);

    auto impl = std::make_shared<Impl>(geometry);
    impl->rows = rows;
    impl->cols = cols;
    impl->settings = settings;
    impl->negativeIsInvalid = geometry.detector.negativeIsInvalid;
    const double pixel1 = geometry.detector.pixel1 * static_cast<double>(binning.b1);
    const double pixel2 = geometry.detector.pixel2 * static_cast<double>(binning.b2);

    PixelPositions &pos = impl->positions;
    pos.cols = cols;
    if (spline) {
        pos.grid = std::make_shared<const PixelGrid>(makePixelGrid(geometry.detector, binning, rows, cols, spline));
    } else {
        // Without distortion a row coordinate does not depend on the column, so two short lists
        // per axis replace a full grid. Corner i lies at i pixels and centre i at i + 0.5.
        for (std::size_t i = 0; i <= rows; ++i) {
            pos.corner1.push_back(pixel1 * static_cast<double>(i));
            if (i < rows)
                pos.centre1.push_back(pixel1 * (static_cast<double>(i) + 0.5));
        }
        for (std::size_t j = 0; j <= cols; ++j) {
            pos.corner2.push_back(pixel2 * static_cast<double>(j));
            if (j < cols)
                pos.centre2.push_back(pixel2 * (static_cast<double>(j) + 0.5));
        }
    }

    // Pixels left out whatever the frame: the mask, the detector's gaps, unusable flat or dark values.
    std::vector<std::uint8_t> keep = hugePageVector<std::uint8_t>(rows * cols);
    std::fill(keep.begin(), keep.end(), std::uint8_t{1});
    if (!corrections.mask.isEmpty()) {
        dispatchDType(corrections.mask.dtype(), [&](auto tag) {
            using T = decltype(tag);
            const T *mask = corrections.mask.data<T>();
            for (std::size_t k = 0; k < keep.size(); ++k)
                if (mask[k] != T(0))
                    keep[k] = 0;
        });
    }
    const std::vector<std::uint8_t> gaps = gapMask(geometry.detector, binning);
    if (gaps.size() == keep.size())
        for (std::size_t k = 0; k < keep.size(); ++k)
            if (gaps[k])
                keep[k] = 0;
    std::vector<double> flat;
    if (!corrections.flat.isEmpty()) {
        flat = asDoubles(corrections.flat);
        // measurePixels multiplies the norm by the flat, so zero, negative and non-finite entries
        // cannot be used; the dark below only has to be finite.
        for (std::size_t k = 0; k < keep.size(); ++k)
            if (!(flat[k] > 0) || !std::isfinite(flat[k]))
                keep[k] = 0;
    }
    std::vector<double> dark;
    if (!corrections.dark.isEmpty()) {
        dark = asDoubles(corrections.dark);
        for (std::size_t k = 0; k < keep.size(); ++k)
            if (!std::isfinite(dark[k]))
                keep[k] = 0;
    }

    IntegrationSettings &s = impl->settings;
    const bool bbox = s.split == Split::BBox;
    // Only the set of arrays in the chosen precision is filled. It is sized before measurePixels,
    // which writes through the raw norm pointer.
    if (s.doublePrecision) {
        resizeValues(impl->f64, rows * cols, !dark.empty(), bbox);
        std::copy(dark.begin(), dark.end(), impl->f64.dark.begin());
    } else {
        resizeValues(impl->f32, rows * cols, !dark.empty(), bbox);
        std::transform(dark.begin(), dark.end(), impl->f32.dark.begin(), [](double v) { return float(v); });
    }
    FirstPass pass = s.doublePrecision
                         ? measurePixels(*impl, impl->f64.norm.data(), std::move(keep), flat, pixel1, pixel2)
                         : measurePixels(*impl, impl->f32.norm.data(), std::move(keep), flat, pixel1, pixel2);
    impl->selected = pass.kept;
    if (pass.kept == 0)
        measureWholeDetector(*impl, pass, pixel1, pixel2);

    // Roughly one bin per pixel of distance to the farthest pixel, but at least 100: a distance of
    // 1000.7 gives 1000 bins, 50 gives 100. The number goes into the copied settings, so
    // settings() reports what was used.
    if (s.bins == 0)
        s.bins = std::max(100, static_cast<int>(std::floor(std::sqrt(pass.farthest2))));
    const double scale = unitScale(s.unit);
    if (s.radialRange) {
        impl->lo = s.radialRange->first / scale;
        impl->hi = s.radialRange->second / scale;
    } else {
        impl->lo = pass.lowest;
        // Without splitting, the limit is raised slightly, 10 becoming about 10.0000012, so that a
        // positive outermost centre lies below it; with boxes, highest already includes the
        // half-width.
        impl->hi = s.split == Split::None ? pass.highest * kEps32 : pass.highest;
        // If the pixels share one radius the range is empty; a small width keeps perBin finite. lo
        // = 5 gives hi = 5.000005, and lo = 0 gives 0.000001.
        if (!(impl->hi > impl->lo))
            impl->hi = impl->lo + std::max(std::abs(impl->lo), 1.0) * 1e-6;
        s.radialRange = std::pair{impl->lo * scale, impl->hi * scale};
    }

    if (s.doublePrecision)
        assignBins(*impl, pass, impl->f64);
    else
        assignBins(*impl, pass, impl->f32);
    prepareBBoxPass(*impl);
    return Integrator(std::move(impl));
}

std::size_t Integrator::rows() const
{
    return m_impl->rows;
}
std::size_t Integrator::cols() const
{
    return m_impl->cols;
}
const IntegrationSettings &Integrator::settings() const
{
    return m_impl->settings;
}
// Pixels that were given at least one bin, so they lie within the radial range as well.
std::size_t Integrator::validPixels() const
{
    return m_impl->valid;
}
// Pixels kept by the first pass, whether or not the radial range takes them in.
std::size_t Integrator::selectedPixels() const
{
    return m_impl->selected;
}

} // namespace ombrix::integrate
