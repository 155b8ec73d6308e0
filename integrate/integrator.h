// Azimuthal integration of detector frames: set up once per geometry, mask and corrections, then each
// frame is one pass over memory.
//
// Names refined from the agreed plan: `Unit` lives in geometry.h; `integrate`, `cake` and `chiProfile`
// return the error text for a frame of the wrong shape instead of a result; `Arc` comes with
// `sectorArcs` for azimuthal slices.
#pragma once

#include "geometry.h"
#include "ndarray.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix::integrate {

enum class Split
{
    None,
    BBox
};

// An azimuthal arc in degrees (pyFAI's χ): from a0 going up to a1 modulo 360, both ends included; equal
// ends (after reduction modulo 360) mean the whole circle. Pixels are judged at their centres.
struct Arc
{
    double a0 = 0, a1 = 0;
};
// Whether χ (degrees) lies on the arc.
bool onArc(const Arc &arc, double chiDeg);
// The sectors [a0 + k·step, a0 + (k+1)·step] covering the circle, the last one cut at a0 + 360.
// `mirrored` gives the mirror images [-(a0 + (k+1)·step), -(a0 + k·step)] instead.
std::vector<Arc> sectorArcs(double a0, double step, bool mirrored = false);

struct IntegrationSettings
{
    Unit unit = Unit::QnmInv;
    int bins = 0;                                              // 1..100000; 0 = one bin per pixel ring, at least 100
    std::optional<std::pair<double, double>> radialRange = {}; // in `unit`; none = extent of the unmasked pixels
    std::optional<Arc> azimuth = {};                           // none = the whole circle
    Split split = Split::BBox;
    std::optional<double> polarization = {}; // factor -1..1; none = no correction
    bool solidAngle = true;
    bool doublePrecision = false;           // per-pixel data as float64 instead of float32
    int threads = 0;                        // 0 = all cores; results are the same for any count
    std::optional<double> incidenceT0 = {}; // screen transmission at normal incidence, ]0, 1[
};

// Per-pixel corrections; each array is empty or has the frame's shape.
struct Corrections
{
    NdArray mask; // any numeric type, nonzero = masked
    NdArray dark; // subtracted (the mean of the dark frames)
    NdArray flat; // divided; pixels with flat <= 0 or not finite are left out
};

// Whether an integer frame's pixels at all bits set (the type's maximum, -1 for signed types) hold counts, or mark
// saturated pixels and gaps, as detectors that write HDF5 stacks do; those are left out like non-finite values.
enum class Saturation
{
    Counted,
    LeftOut
};

// A 1-D pattern: bin centres in the unit, intensity, its Poisson sigma and the (fractional) pixel count.
// Empty bins hold 0.
struct Pattern
{
    std::vector<double> x, intensity, sigma, count;
};

// A 2-D regrouping, pyFAI's integrate2d layout: row-major chi.size() x radial.size().
struct Cake
{
    std::vector<double> radial, chi; // bin centres: the unit, and degrees
    std::vector<double> intensity, sigma, count;
};

// The set-up form of one integration: immutable, shared by copies, safe to use from several threads.
class Integrator
{
public:
    // A selection that holds no pixel (all masked, an arc or a radial range that meets none) is no error: its
    // patterns are zeros over the bins asked for (without a radial range, over the whole detector's extent), and
    // `emptyReason` names the cause.
    static std::variant<Integrator, std::string> create(const Geometry &geometry, std::size_t rows, std::size_t cols,
                                                        const IntegrationSettings &settings,
                                                        const Corrections &corrections, const Spline *spline = nullptr);

    // `normalizationFactor` divides the intensity and sigma (the monitor count).
    std::variant<Pattern, std::string> integrate(const NdArray &frame, double normalizationFactor = 1.0,
                                                 Saturation saturation = Saturation::Counted) const;
    // Radial bins as integrate() makes them, azimuthal bins over [-180°, 180°] by pixel centre.
    std::variant<Cake, std::string> cake(const NdArray &frame, int azimuthBins, double normalizationFactor = 1.0) const;
    // I(χ): the cake summed over its radial bins (pyFAI's integrate_radial), x in degrees.
    std::variant<Pattern, std::string> chiProfile(const NdArray &frame, int azimuthBins,
                                                  double normalizationFactor = 1.0) const;

    std::size_t rows() const;
    std::size_t cols() const;
    const IntegrationSettings &settings() const; // with bins and radial range as chosen
    std::size_t validPixels() const;             // pixels not left out at set-up
    std::size_t selectedPixels() const;          // the same before the radial range leaves any out

    struct Impl;

private:
    explicit Integrator(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

// Why `pattern`, made by `integrator`, holds no pixel at all, or nothing when some bin has one: everything masked
// or off the arc, a radial range beyond the data, or a frame without one usable value.
std::optional<std::string> emptyReason(const Integrator &integrator, const Pattern &pattern);

} // namespace ombrix::integrate
