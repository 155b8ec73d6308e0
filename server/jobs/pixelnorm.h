// The per-pixel normalisation of a job's frames (solid angle, polarisation, incidence, flat, mask), for the
// normalised frames written beside the patterns.
#pragma once

#include "integrator.h"
#include "ndarray.h"

#include <vector>

namespace ombrix::jobs {

// Built once per job and frame shape: the divisor flat·Ω·P·A of every pixel, 0 where the pixel is left out.
class PixelNorm
{
public:
    PixelNorm(const integrate::Geometry &geometry, std::size_t rows, std::size_t cols,
              const integrate::IntegrationSettings &settings, const integrate::Corrections &corrections,
              const integrate::Spline *spline);
    // (raw − dark) / (divisor · normalizationFactor) · factor as float32 (float64 with `doublePrecision`);
    // -1 where the pixel is left out.
    NdArray normalise(const NdArray &raw, double normalizationFactor, double factor, bool doublePrecision) const;

private:
    std::size_t m_rows, m_cols;
    std::vector<double> m_divisor, m_dark;
    bool m_negativeIsInvalid;
};

} // namespace ombrix::jobs
