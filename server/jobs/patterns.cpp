/*
 * Turns integrated patterns into results: optional scaling by a window mean, then correction
 * factors and background subtraction, then removal of non-finite values. The header readers supply
 * the monitor and transmission values that go into this. Missing values come back as an empty
 * optional, which leaves the choice of a fallback to the caller.
 */
#include "patterns.h"

#include <cmath>
#include <cstdlib>

namespace ombrix::jobs {

Curve toCurve(integrate::Pattern &&p)
{
    return Curve{std::move(p.x), std::move(p.intensity), std::move(p.sigma)};
}

// Bins are paired by index, not by x, so sample and background need the same binning. SAXS
// example: calibration 2 and thickness 0.1 give a factor of 20; with I_s = 10, T_s = 0.5, k = 1,
// I_b = 4 and T_b = 0.8 the result is 20 · (20 − 5) = 300.
Curve combine(const Curve &s, const Curve *b, const Factors &f)
{
    const bool saxs = f.kind == JobKind::Saxs;
    const double ts = saxs ? f.sampleTransmission : 1.0, tb = saxs ? f.backgroundTransmission : 1.0;
    double factor = f.calibration;
    if (saxs) {
        factor /= f.thickness;
        if (f.concentration > 0)
            factor /= f.concentration;
    }
    // A null background forces k to 0, and the k != 0 tests below then keep b from being
    // dereferenced.
    const double k = b ? f.bkgCoef : 0.0;
    Curve out;
    out.x = s.x;
    out.intensity.resize(s.intensity.size());
    out.sigma.resize(s.sigma.size());
    for (std::size_t i = 0; i < s.intensity.size(); ++i) {
        const double ib = k != 0 && i < b->intensity.size() ? b->intensity[i] : 0.0;
        const double sb = k != 0 && i < b->sigma.size() ? b->sigma[i] : 0.0;
        const double ss = i < s.sigma.size() ? s.sigma[i] : 0.0;
        out.intensity[i] = factor * (s.intensity[i] / ts - k * ib / tb);
        if (i < out.sigma.size())
            out.sigma[i] = std::abs(factor) * std::sqrt(ss * ss / (ts * ts) + k * k * sb * sb / (tb * tb));
    }
    return out;
}

std::optional<double> windowMean(const Curve &c, double lo, double hi)
{
    if (lo > hi)
        std::swap(lo, hi);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < c.x.size() && i < c.intensity.size(); ++i)
        if (c.x[i] >= lo && c.x[i] <= hi) {
            sum += c.intensity[i];
            ++n;
        }
    // Written as a negated comparison so that a NaN mean is refused too.
    if (n == 0 || !(sum / double(n) > 0))
        return std::nullopt;
    return sum / double(n);
}

bool normaliseToWindow(Curve &c, double lo, double hi)
{
    const std::optional<double> mean = windowMean(c, lo, hi);
    if (!mean)
        return false;
    for (double &v : c.intensity)
        v /= *mean;
    for (double &v : c.sigma)
        v /= *mean;
    return true;
}

void zeroNonFinite(Curve &c)
{
    for (auto *v : {&c.x, &c.intensity, &c.sigma})
        for (double &d : *v)
            if (!std::isfinite(d))
                d = 0;
}

std::optional<double> headerNumber(const framekit::Header &header, const std::vector<std::string> &keys)
{
    for (const std::string &key : keys)
        if (const std::optional<std::string> v = framekit::headerValue(header, key)) {
            char *end = nullptr;
            const double d = std::strtod(v->c_str(), &end);
            // Text after the number is ignored, so "0.85 abs" gives 0.85. An entry without a
            // number, or with "nan" or "inf", passes the turn to the next key.
            if (end != v->c_str() && std::isfinite(d))
                return d;
        }
    return std::nullopt;
}

BeamlineKeys beamlineKeys(const ServerConfig &config, const std::string &beamline)
{
    auto it = config.beamlines.find(beamline);
    if (it == config.beamlines.end())
        it = config.beamlines.find("default");
    return it != config.beamlines.end() ? it->second : BeamlineKeys{};
}

std::optional<double> transmissionOf(const framekit::Header &header, const BeamlineKeys &keys)
{
    if (auto t = headerNumber(header, keys.transmission))
        return t;
    // A diode reading of 500 over a monitor of 1000 gives 0.5; a monitor of 0 counts as no value.
    const auto diode = headerNumber(header, keys.diode), mon = headerNumber(header, keys.monitor);
    if (diode && mon && *mon != 0)
        return *diode / *mon;
    return std::nullopt;
}

} // namespace ombrix::jobs
