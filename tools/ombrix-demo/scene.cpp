/*
 * Computes synthetic detector images from a geometry text and a model curve of counts against q.
 * Scene::make does the lasting work once: it parses the geometry, stores q for each pixel and
 * marks gaps, shadow, mask and dead pixels. For each image, frame evaluates intensity, which adds
 * that frame's peaks, on a fine q table, interpolates it at the pixels and draws Poisson counts.
 * Drawing does not change the scene; frames differ by their index, which drives the slow waves,
 * and by the state of the caller's Random, so repeating a sequence needs the same seed and order
 * of calls.
 */
#include "scene.h"

#include "detectors.h"
#include "edfwriter.h"
#include "geometry.h"
#include "poni.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ombrix::demo {

namespace ig = ombrix::integrate;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Both monitor and the count scale in frame refer to this, so a frame's counts and its Monitor
// value rise and fall together.
constexpr double kReferenceMonitor = 1e5;
constexpr std::size_t kTableSize = 4096;
constexpr std::size_t kDeadPixels = 24;
// An expected 4000 counts behind the beam stop become 4.
constexpr double kShadowTransmission = 1e-3;

// Silver behenate's long period (nm) and the lattice constant of the cubic calibrant (nm).
constexpr double kBehenatePeriod = 5.8380;
constexpr double kCubicLattice = 0.54111;

// Fluorite-type reflections (h, k, l all odd or all even) and rough relative heights of a CeO2 pattern.
struct Reflection
{
    int h, k, l;
    double height;
};
constexpr std::array kReflections{
    Reflection{1, 1, 1, 100}, Reflection{2, 0, 0, 30}, Reflection{2, 2, 0, 50},
    Reflection{3, 1, 1, 40},  Reflection{2, 2, 2, 8},  Reflection{4, 0, 0, 7},
    Reflection{3, 3, 1, 15},  Reflection{4, 2, 0, 10}, Reflection{4, 2, 2, 12},
};

// The geometry files, in pyFAI's version 2 format. SAXS: untilted Pilatus 1M, beam near row 520, column 420.
// WAXS: a 1024 x 1024 detector of 100 um pixels, tilted, 12 cm from the sample, the beam near its corner.
constexpr const char *kSaxsPoni = "# Ombrix demo detector: SAXS geometry\n"
                                  "poni_version: 2\n"
                                  "Detector: Pilatus1M\n"
                                  "Detector_config: {}\n"
                                  "Distance: 2.0\n"
                                  "Poni1: 0.0895\n"
                                  "Poni2: 0.0723\n"
                                  "Rot1: 0.0\n"
                                  "Rot2: 0.0\n"
                                  "Rot3: 0.0\n"
                                  "Wavelength: 1e-10\n";
constexpr const char *kWaxsPoni = "# Ombrix demo detector: WAXS geometry\n"
                                  "poni_version: 2\n"
                                  "Detector: Detector\n"
                                  "Detector_config: {\"pixel1\": 0.0001, \"pixel2\": 0.0001, "
                                  "\"max_shape\": [1024, 1024]}\n"
                                  "Distance: 0.12\n"
                                  "Poni1: 0.015\n"
                                  "Poni2: 0.012\n"
                                  "Rot1: -0.12\n"
                                  "Rot2: 0.08\n"
                                  "Rot3: 0.0\n"
                                  "Wavelength: 7e-11\n";

// Advances the caller's state by reference, so successive calls yield different words.
std::uint64_t splitMix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

double wave(std::size_t index, double period)
{
    return std::sin(kTwoPi * double(index) / period);
}

// Peaks 8 or more widths away are skipped: exp(-32) is about 1e-14, nothing beside a height of
// 400.
double peakSum(const std::vector<Peak> &peaks, double q)
{
    double sum = 0;
    for (const Peak &p : peaks) {
        const double d = (q - p.q) / p.width;
        if (std::abs(d) < 8)
            sum += p.height * std::exp(-0.5 * d * d);
    }
    return sum;
}

} // namespace

// Spreads one seed, even 0, over the four words: the generator would stay at zero for ever if all
// of them were zero.
Random::Random(std::uint64_t seed)
{
    for (std::uint64_t &s : m_s)
        s = splitMix(seed);
}

double Random::uniform()
{
    const std::uint64_t result = m_s[0] + m_s[3];
    const std::uint64_t t = m_s[1] << 17;
    m_s[2] ^= m_s[0];
    m_s[3] ^= m_s[1];
    m_s[1] ^= m_s[2];
    m_s[0] ^= m_s[3];
    m_s[2] ^= t;
    m_s[3] = rotl(m_s[3], 45);
    // The top 53 bits fit a double's precision exactly, so the largest result is 1 - 2^-53 and 1
    // is never reached.
    return double(result >> 11) * 0x1.0p-53;
}

// Box-Muller: two uniforms give two independent normals, the second kept in m_spare for the next
// call. Taking 1 - uniform() keeps 0 out of the logarithm.
double Random::normal()
{
    if (m_haveSpare) {
        m_haveSpare = false;
        return m_spare;
    }
    const double u = 1.0 - uniform(); // (0, 1]
    const double v = uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    m_spare = r * std::sin(kTwoPi * v);
    m_haveSpare = true;
    return r * std::cos(kTwoPi * v);
}

// Counting by multiplying uniforms for small means, the normal approximation from 10 up, where it is close
// enough for pictures and much faster.
std::int32_t Random::poisson(double mean)
{
    if (!(mean > 0))
        return 0;
    if (mean < 10) {
        // Counts how often the running product of uniforms is still above exp(-mean). With mean 1
        // the limit is 0.368; draws 0.7, 0.6 and 0.5 give products 0.7, 0.42 and 0.21, so the
        // result is 2.
        const double limit = std::exp(-mean);
        std::int32_t k = 0;
        double product = uniform();
        while (product > limit) {
            ++k;
            product *= uniform();
        }
        return k;
    }
    const double draw = std::round(mean + std::sqrt(mean) * normal());
    // The normal tail can fall below 0 at small means (10 - 3.4 * 3.16 is negative), and 2e9 stays
    // inside int32.
    return draw < 0 ? 0 : draw > 2e9 ? std::int32_t(2000000000) : std::int32_t(draw);
}

std::variant<Scene, std::string> Scene::make(Kind kind)
{
    Scene scene;
    scene.m_kind = kind;
    scene.m_poni = kind == Kind::Saxs ? kSaxsPoni : kWaxsPoni;
    auto parsed = ig::parsePoni(scene.m_poni);
    if (const std::string *error = std::get_if<std::string>(&parsed))
        return "the demo geometry is refused: " + *error;
    const ig::Geometry &geometry = std::get<ig::Geometry>(parsed);
    const std::size_t rows = geometry.detector.rows, cols = geometry.detector.cols;
    auto maps = ig::centreMaps(geometry, rows, cols, ig::Unit::QnmInv);
    if (const std::string *error = std::get_if<std::string>(&maps))
        return "the demo geometry is refused: " + *error;
    const std::vector<double> &q = std::get<ig::CentreMaps>(maps).radial;
    scene.m_rows = rows;
    scene.m_cols = cols;
    scene.m_q.assign(q.begin(), q.end());
    const auto [qMin, qMax] = std::minmax_element(q.begin(), q.end());
    scene.m_qMin = *qMin;
    scene.m_qMax = *qMax;

    scene.m_gap = ig::gapMask(geometry.detector, ig::Binning{});
    // Guarantees one entry for each pixel, with zeros where gapMask returned fewer, since the
    // loops below and frame index it without a check.
    scene.m_gap.resize(rows * cols, 0);

    scene.m_shadow.assign(rows * cols, 0);
    scene.m_mask = NdArray(DType::Int8, {rows, cols});
    std::int8_t *mask = scene.m_mask.data<std::int8_t>();
    for (std::size_t i = 0; i < rows * cols; ++i)
        mask[i] = std::int8_t(scene.m_gap[i]);
    if (kind == Kind::Saxs) {
        // The beam stop: a disc on the direct beam and the arm that holds it, reaching to the left edge.
        const double centreRow = geometry.poni1 / geometry.detector.pixel1 - 0.5;
        // Pixel r has its centre at r + 0.5 pixels, hence the half: 0.0895 m / 172 um - 0.5 is
        // about row 519.8. This is the beam centre only because the SAXS rotations are all 0.
        const double centreCol = geometry.poni2 / geometry.detector.pixel2 - 0.5;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                const double dr = double(r) - centreRow, dc = double(c) - centreCol;
                if (dr * dr + dc * dc <= 16.0 * 16.0 || (std::abs(dr) <= 4 && dc <= 0))
                    scene.m_shadow[r * cols + c] = 1;
                // The mask reaches a little beyond the shadow, over its blurred edge.
                if (dr * dr + dc * dc <= 19.0 * 19.0 || (std::abs(dr) <= 6 && dc <= 0))
                    mask[r * cols + c] = 1;
            }
    } else {
        // A shadow along the first rows, as a window frame casts one.
        std::fill(mask, mask + 6 * cols, std::int8_t(1));
    }
    Random placement(kind == Kind::Saxs ? 17 : 29);
    while (scene.m_dead.size() < kDeadPixels) {
        // uniform stays below 1, so the index stays inside the image. The fixed seed gives the
        // same dead pixels in each run; a gap pixel is drawn again, so that gaps keep their -1.
        const std::size_t i = std::size_t(placement.uniform() * double(rows * cols));
        if (!scene.m_gap[i]) {
            scene.m_dead.push_back(i);
            mask[i] = 1;
        }
    }
    return scene;
}

std::vector<Peak> Scene::peaks(std::size_t index) const
{
    std::vector<Peak> peaks;
    if (m_kind == Kind::Saxs) {
        for (int n = 1; n <= 6; ++n)
            peaks.push_back({kTwoPi * n / kBehenatePeriod, 0.012 * (1 + 0.1 * n), 400.0 / std::pow(n, 1.3)});
    } else {
        const double lattice = kCubicLattice * (1 + 0.0015 * wave(index, 90));
        for (const Reflection &r : kReflections) {
            // q = 2 pi / d with d = lattice / sqrt(h^2 + k^2 + l^2): for (1, 1, 1) and 0.54111 nm,
            // q is about 20.1 per nm. A larger lattice moves the rings inwards.
            const double q = kTwoPi * std::sqrt(double(r.h * r.h + r.k * r.k + r.l * r.l)) / lattice;
            peaks.push_back({q, 0.06 + 0.002 * q, 4.0 * r.height});
        }
    }
    return peaks;
}

double Scene::intensity(double q, std::size_t index) const
{
    const std::vector<Peak> series = peaks(index);
    if (m_kind == Kind::Saxs) {
        // The radius swings between 2.64 and 3.36 nm over 120 frames, which steepens and flattens
        // the slope at small q.
        const double rg = 3.0 * (1 + 0.12 * wave(index, 120));
        return 4000.0 * std::exp(-q * q * rg * rg / 3.0) + 3.0 + peakSum(series, q);
    }
    const double hump = (q - 18.0) / 6.0;
    return 15.0 + 25.0 * std::exp(-0.5 * hump * hump) + peakSum(series, q);
}

double Scene::monitor(std::size_t index) const
{
    return kReferenceMonitor * (1 + 0.08 * wave(index, 37));
}

NdArray Scene::frame(std::size_t index, Random &random) const
{
    // The profile once on a fine grid, then one interpolation per pixel.
    const double scale = monitor(index) / kReferenceMonitor;
    const double step = (m_qMax - m_qMin) / double(kTableSize - 1);
    // One entry more than the grid has, so that k + 1 stays inside the table at the highest q,
    // where k is 4095.
    std::vector<double> table(kTableSize + 1);
    for (std::size_t k = 0; k < kTableSize; ++k)
        table[k] = scale * intensity(m_qMin + double(k) * step, index);
    table[kTableSize] = table[kTableSize - 1];

    NdArray image = NdArray::uninitialized(DType::Int32, {m_rows, m_cols});
    std::int32_t *out = image.data<std::int32_t>();
    // If all pixels had the same q, step would be 0; then each pixel reads the first entry.
    const double perStep = step > 0 ? 1.0 / step : 0.0;
    for (std::size_t i = 0; i < m_rows * m_cols; ++i) {
        if (m_gap[i]) {
            out[i] = -1;
            continue;
        }
        const double position = (double(m_q[i]) - m_qMin) * perStep;
        const std::size_t k = std::min(std::size_t(position), kTableSize - 1);
        const double f = position - double(k);
        const double expected = table[k] + f * (table[k + 1] - table[k]);
        out[i] = random.poisson(m_shadow[i] ? expected * kShadowTransmission : expected);
    }
    // Set last, over counts already drawn, so the dead pixels do not shift the noise of the
    // others.
    for (const std::size_t i : m_dead)
        out[i] = -2;
    return image;
}

std::string Scene::edf(std::size_t index, Random &random) const
{
    char monitorText[32];
    std::snprintf(monitorText, sizeof monitorText, "%.1f", monitor(index));
    framekit::Header header{{"Monitor", monitorText}, {"Count_time", "0.5"}};
    if (m_kind == Kind::Saxs)
        header.emplace_back("Transmission", "0.62");
    header.emplace_back("Title", std::string("Ombrix demo ") + (m_kind == Kind::Saxs ? "SAXS" : "WAXS") + " frame " +
                                     std::to_string(index));
    return framekit::toEdf(frame(index, random), header);
}

} // namespace ombrix::demo
