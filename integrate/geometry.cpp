#include "geometry.h"

#include "pixelgrid.h"

#include <algorithm>
#include <numbers>
#include <optional>
#include <thread>

namespace ombrix::integrate {

std::optional<Unit> unitFromTag(std::string_view tag)
{
    if (tag == "t")
        return Unit::TwoThetaDeg;
    if (tag == "q")
        return Unit::QnmInv;
    if (tag == "a")
        return Unit::QAInv;
    return std::nullopt;
}

const char *unitTag(Unit unit)
{
    switch (unit) {
    case Unit::TwoThetaDeg:
        return "t";
    case Unit::QnmInv:
        return "q";
    case Unit::QAInv:
        break;
    }
    return "a";
}

const char *unitName(Unit unit)
{
    switch (unit) {
    case Unit::TwoThetaDeg:
        return "2th_deg";
    case Unit::QnmInv:
        return "q_nm^-1";
    case Unit::QAInv:
        break;
    }
    return "q_A^-1";
}

double unitScale(Unit unit)
{
    switch (unit) {
    case Unit::TwoThetaDeg:
        return 180.0 / std::numbers::pi;
    case Unit::QnmInv:
        return 1.0;
    case Unit::QAInv:
        break;
    }
    return 0.1;
}

bool unitNeedsWavelength(Unit unit)
{
    return unit != Unit::TwoThetaDeg;
}

Orientation::Orientation(const Geometry &g)
    : m_dist(g.dist), m_poni1(g.poni1), m_poni2(g.poni2), m_wavelength(g.wavelength)
{
    const double c1 = std::cos(g.rot1), s1 = std::sin(g.rot1);
    const double c2 = std::cos(g.rot2), s2 = std::sin(g.rot2);
    const double c3 = std::cos(g.rot3), s3 = std::sin(g.rot3);
    // R = R3 · R2 · R1 with pyFAI's left-handed rotations about axes 1 and 2.
    const double r1[3][3] = {{1, 0, 0}, {0, c1, s1}, {0, -s1, c1}};
    const double r2[3][3] = {{c2, 0, -s2}, {0, 1, 0}, {s2, 0, c2}};
    const double r3[3][3] = {{c3, -s3, 0}, {s3, c3, 0}, {0, 0, 1}};
    double r32[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r32[i][j] = r3[i][0] * r2[0][j] + r3[i][1] * r2[1][j] + r3[i][2] * r2[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m_r[i][j] = r32[i][0] * r1[0][j] + r32[i][1] * r1[1][j] + r32[i][2] * r1[2][j];
}

LabVector Orientation::lab(double p1, double p2) const
{
    const double d1 = p1 - m_poni1, d2 = p2 - m_poni2;
    return {m_r[0][0] * d1 + m_r[0][1] * d2 + m_r[0][2] * m_dist, m_r[1][0] * d1 + m_r[1][1] * d2 + m_r[1][2] * m_dist,
            m_r[2][0] * d1 + m_r[2][1] * d2 + m_r[2][2] * m_dist};
}

double Orientation::twoTheta(const LabVector &t)
{
    return std::atan2(std::hypot(t.t1, t.t2), t.t3);
}

double Orientation::radial(const LabVector &t, Unit unit) const
{
    if (unit == Unit::TwoThetaDeg)
        return twoTheta(t);
    // q = 4π sin(θ)/λ with sin²θ = (1 - cos 2θ)/2, written without cancellation near the beam and without a
    // trigonometric call per pixel.
    const double r2 = t.t1 * t.t1 + t.t2 * t.t2;
    const double len = std::sqrt(r2 + t.t3 * t.t3);
    const double sin2 = t.t3 >= 0 ? r2 / (2.0 * len * (len + t.t3)) : (len - t.t3) / (2.0 * len);
    return 4.0e-9 * std::numbers::pi * std::sqrt(sin2) / m_wavelength;
}

double Orientation::cosIncidence(double p1, double p2) const
{
    const double d1 = p1 - m_poni1, d2 = p2 - m_poni2;
    return m_dist / std::sqrt(m_dist * m_dist + d1 * d1 + d2 * d2);
}

std::array<double, 2> Orientation::beamCentre() const
{
    // The beam direction (0, 0, 1) in detector coordinates is the third row of R.
    if (!(m_r[2][2] > 1e-12))
        return {m_poni1, m_poni2};
    return {m_poni1 + m_dist * m_r[2][0] / m_r[2][2], m_poni2 + m_dist * m_r[2][1] / m_r[2][2]};
}

std::optional<std::array<double, 2>> Orientation::pointAt(double twoTheta, double chi) const
{
    // The ray's direction in the laboratory, turned back into detector axes by the transpose of R; the ray
    // meets the plane where its component along the detector normal reaches the distance.
    const double s = std::sin(twoTheta);
    const double t[3] = {s * std::sin(chi), s * std::cos(chi), std::cos(twoTheta)};
    double v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = m_r[0][i] * t[0] + m_r[1][i] * t[1] + m_r[2][i] * t[2];
    if (!(v[2] > 1e-12))
        return std::nullopt;
    const double scale = m_dist / v[2];
    return std::array<double, 2>{m_poni1 + scale * v[0], m_poni2 + scale * v[1]};
}

std::variant<CentreMaps, std::string> centreMaps(const Geometry &geometry, std::size_t rows, std::size_t cols,
                                                 Unit unit, const Spline *spline)
{
    if (unitNeedsWavelength(unit) && !(geometry.wavelength > 0))
        return std::string("the geometry gives no wavelength, which q needs");
    auto fitted = fitFrameShape(geometry.detector, rows, cols);
    if (auto *error = std::get_if<std::string>(&fitted))
        return *error;
    const Binning binning = std::get<Binning>(fitted);
    // With a spline every centre has its own place; without one, the centres are a row of positions times a
    // column of positions, taken as the integrator's set-up takes them, and no per-pixel grid is needed.
    std::optional<PixelGrid> grid;
    std::vector<double> along1, along2;
    if (spline) {
        grid.emplace(makePixelGrid(geometry.detector, binning, rows, cols, spline));
    } else {
        const double size1 = geometry.detector.pixel1 * double(binning.b1);
        const double size2 = geometry.detector.pixel2 * double(binning.b2);
        for (std::size_t i = 0; i < rows; ++i)
            along1.push_back(size1 * (double(i) + 0.5));
        for (std::size_t j = 0; j < cols; ++j)
            along2.push_back(size2 * (double(j) + 0.5));
    }
    const Orientation orientation(geometry);
    const double scale = unitScale(unit);
    CentreMaps maps{rows, cols, std::vector<double>(rows * cols), std::vector<double>(rows * cols)};
    const auto band = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                const std::size_t k = i * cols + j;
                const LabVector t =
                    grid ? orientation.lab(grid->centre1[k], grid->centre2[k]) : orientation.lab(along1[i], along2[j]);
                maps.radial[k] = orientation.radial(t, unit) * scale;
                maps.chiDeg[k] = Orientation::chi(t) * (180.0 / std::numbers::pi);
            }
    };
    // Rows in bands, one per core: a 16M-pixel detector is otherwise seconds of one core's work.
    const std::size_t threads =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(rows, 1));
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(band, rows * t / threads, rows * (t + 1) / threads);
    band(0, rows / threads);
    for (std::thread &w : workers)
        w.join();
    return maps;
}

} // namespace ombrix::integrate
