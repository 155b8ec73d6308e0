/*
 * Prepares one divisor per pixel from geometry and corrections, then applies it to each raw frame
 * to give a normalised image. The constructor does the costly trigonometry once; normalise() is
 * left with simple arithmetic per pixel. A divisor of 0 is the shared mark for a pixel to leave
 * out.
 */
#include "pixelnorm.h"

#include "geometry.h"
#include "pixelgrid.h"

#include <cmath>
#include <variant>

namespace ombrix::jobs {

PixelNorm::PixelNorm(const integrate::Geometry &geometry, std::size_t rows, std::size_t cols,
                     const integrate::IntegrationSettings &settings, const integrate::Corrections &corrections,
                     const integrate::Spline *spline)
    : m_rows(rows), m_cols(cols), m_negativeIsInvalid(geometry.detector.negativeIsInvalid)
{
    const std::size_t n = rows * cols;
    // Starting from 0 means that any pixel skipped below, or the whole frame when its shape does
    // not fit the detector, stays left out.
    m_divisor.assign(n, 0.0);
    const auto binning = integrate::fitFrameShape(geometry.detector, rows, cols);
    if (!std::holds_alternative<integrate::Binning>(binning))
        return;
    const integrate::Binning b = std::get<integrate::Binning>(binning);
    const integrate::PixelGrid grid = integrate::makePixelGrid(geometry.detector, b, rows, cols, spline);
    const std::vector<std::uint8_t> gaps = integrate::gapMask(geometry.detector, b);
    const integrate::Orientation orientation(geometry);
    // A correction whose size differs from the frame's is treated as absent.
    const bool hasMask = corrections.mask.size() == n, hasFlat = corrections.flat.size() == n;
    // Dark is kept apart from the divisor because it has to be subtracted from the raw value
    // before the division.
    if (corrections.dark.size() == n) {
        m_dark.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            m_dark[i] = corrections.dark.valueAt(i);
    }
    const double t0 = settings.incidenceT0.value_or(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if ((hasMask && corrections.mask.valueAt(i) != 0) || (gaps.size() == n && gaps[i]))
            continue;
        const double p1 = grid.centre1[i], p2 = grid.centre2[i];
        const double cosA = orientation.cosIncidence(p1, p2);
        double d = 1.0;
        if (settings.solidAngle)
            d *= cosA * cosA * cosA * (grid.splineArea.empty() ? 1.0 : grid.splineArea[i]);
        if (settings.polarization) {
            const integrate::LabVector t = orientation.lab(p1, p2);
            const double c2 = std::pow(std::cos(integrate::Orientation::twoTheta(t)), 2);
            const double chi = integrate::Orientation::chi(t);
            d *= 0.5 * (1.0 + c2 - *settings.polarization * std::cos(2.0 * chi) * (1.0 - c2));
        }
        // The open range avoids log(0) at 0 and 0/0 at 1; an unset T0 becomes 0 and turns the term
        // off. With T0 = 0.5 and cosA = 0.5 the factor is (1 − 0.25) / 0.5 = 1.5.
        if (t0 > 0 && t0 < 1)
            d *= (1.0 - std::exp(std::log(t0) / cosA)) / (1.0 - t0);
        if (hasFlat) {
            const double f = corrections.flat.valueAt(i);
            if (!(std::isfinite(f) && f > 0))
                continue;
            d *= f;
        }
        m_divisor[i] = d;
    }
}

NdArray PixelNorm::normalise(const NdArray &raw, double normalizationFactor, double factor, bool doublePrecision) const
{
    const std::size_t n = m_rows * m_cols;
    NdArray out(doublePrecision ? DType::Float64 : DType::Float32, {m_rows, m_cols});
    if (raw.size() != n)
        return out;
    dispatchDType(out.dtype(), [&](auto tag) {
        using T = decltype(tag);
        if constexpr (std::is_floating_point_v<T>) {
            T *o = out.data<T>();
            for (std::size_t i = 0; i < n; ++i) {
                const double v = raw.valueAt(i);
                const double d = m_divisor[i] * normalizationFactor;
                // The negative test looks at the raw value, before dark is subtracted, so a pixel
                // that falls below 0 through the subtraction is kept. Example of a good pixel: raw
                // 110, dark 10, divisor 0.5, normalizationFactor 2 and factor 3 give 100 / 1 · 3 =
                // 300.
                const bool bad = d == 0 || !std::isfinite(v) || (m_negativeIsInvalid && v < 0);
                o[i] = bad ? T(-1) : T((v - (m_dark.empty() ? 0.0 : m_dark[i])) / d * factor);
            }
        }
    });
    return out;
}

} // namespace ombrix::jobs
