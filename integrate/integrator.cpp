// Integrator: one pass over the frame per result, split into fixed chunks whose partial sums are added in
// chunk order, so that any number of threads gives the same bytes.
#include "accumulate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <type_traits>

namespace ombrix::integrate {

namespace {

// Turns a detector frame into a pattern, a cake or an I(χ) profile, using the per-pixel tables
// held in Impl. The public methods check the request, choose the float or double tables and hand
// over to one template per result. For patterns, chunks are accumulated on several threads and
// merged, then pixels unusable in this frame are taken back out of the precomputed norm and count.
// Cakes and profiles instead sum signal, variance, norm and count afresh on the calling thread.
// Both routes use forEachBin to spread a pixel over its radial bins.
constexpr std::size_t kMaxChunks = 16;
constexpr std::size_t kMinChunkPixels = 1 << 16;

// Chunks depend only on the pixel count, never on the thread count.
std::size_t chunkCount(std::size_t pixels)
{
    // Rounds up: 65536 pixels make one chunk, 65537 make two, and a 2048 x 2048 frame would make
    // 64 but is held to 16. The lower bound of 1 matters because the chunk count is a divisor and
    // chunk 0 receives the merged sums.
    return std::clamp<std::size_t>((pixels + kMinChunkPixels - 1) / kMinChunkPixels, 1, kMaxChunks);
}

// Buffers reused from frame to frame by the thread that asks for results.
struct Scratch
{
    std::vector<Sums> chunks;
};

Scratch &scratch()
{
    // One instance per calling thread, so simultaneous calls on a shared Integrator don't mix
    // their sums. Pool workers must reach it through the caller's reference; calling scratch() in
    // a worker would give that worker's own, different buffers.
    thread_local Scratch s;
    return s;
}

// Calls visit(bin, c) for each bin that pixel k feeds with weight c.
template <class W, class Visit>
void forEachBin(const Integrator::Impl &impl, const PixelValues<W> &values, std::size_t k, Visit &&visit)
{
    // Not tested against kNone here: callers must pass only pixels that have a bin.
    const std::uint32_t bin = impl.first[k];
    if (impl.span.empty()) {
        visit(bin, 1.0);
        return;
    }
    const std::uint32_t n = impl.span[k];
    // The m == 0 test comes first, so a pixel spanning a single bin uses wFirst, not wLast. With
    // first = 10 and span = 4, bin 10 gets wFirst, bins 11 and 12 get wMiddle, and bin 13 gets
    // wLast.
    for (std::uint32_t m = 0; m < n; ++m)
        visit(bin + m, static_cast<double>(m == 0       ? values.wFirst[k]
                                           : m + 1 == n ? values.wLast[k]
                                                        : values.wMiddle[k]));
}

std::optional<std::string> checkFrame(const Integrator::Impl &impl, const NdArray &frame)
{
    // The dimension count is tested first, so dim(0) and dim(1) are read only for a 2-D frame.
    if (frame.ndim() == 2 && frame.dim(0) == impl.rows && frame.dim(1) == impl.cols)
        return std::nullopt;
    std::string shape;
    for (std::size_t d : frame.shape())
        shape += (shape.empty() ? "" : " x ") + std::to_string(d);
    return "the frame has shape " + (shape.empty() ? std::string("()") : shape) + ", the geometry and mask " +
           std::to_string(impl.rows) + " x " + std::to_string(impl.cols);
}

int threadCount(const IntegrationSettings &s)
{
    if (s.threads > 0)
        return s.threads;
    // hardware_concurrency() may return 0 when the number is unknown; at least one thread is
    // needed.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Runs work(chunk) for every chunk on up to `threads` threads.
template <class Work> void runChunks(std::size_t chunks, int threads, Work &&work)
{
    const auto workers = static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(threads), chunks));
    if (workers <= 1) {
        for (std::size_t c = 0; c < chunks; ++c)
            work(c);
        return;
    }
    // The shared counter gives each chunk to exactly one worker. Which worker gets it varies from
    // run to run, so work(c) must write only to storage belonging to chunk c.
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        for (std::size_t c = next++; c < chunks; c = next++)
            work(c);
    };
    // Declared after the counter and the lambda, so the jthreads join before either is destroyed,
    // and the function returns only once all chunks are done. The caller is itself a worker, hence
    // the loop from 1.
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < workers; ++t)
        pool.emplace_back(loop);
    loop();
}

std::vector<double> radialCentres(const Integrator::Impl &impl);

template <class W>
Pattern integrateWith(const Integrator::Impl &impl, const PixelValues<W> &values, const NdArray &frame,
                      double normalizationFactor, Saturation saturation)
{
    const FrameRules rules{impl.negativeIsInvalid, saturation == Saturation::LeftOut};
    const std::size_t pixels = impl.rows * impl.cols;
    const std::size_t bins = impl.sumNorm.size();
    const std::size_t chunks = chunkCount(pixels);
    Scratch &buffers = scratch();
    buffers.chunks.resize(chunks);
    for (Sums &c : buffers.chunks) {
        // assign clears what the previous frame left while keeping the allocation. The padding
        // entries past the real bins are not read by the merge below.
        c.signal.assign(bins + kSumPadding, 0.0);
        c.variance.assign(bins + kSumPadding, 0.0);
        c.invalid.clear();
    }
    const bool bbox = impl.settings.split == Split::BBox;
    const bool vectorPasses = hasVectorPasses();
    runChunks(chunks, threadCount(impl.settings), [&](std::size_t c) {
        // One chunk's end is the next one's begin, so no pixel is missed or counted twice. For
        // 150001 pixels in 3 chunks the bounds are 0, 50000, 100000 and 150001.
        const std::size_t begin = pixels * c / chunks, end = pixels * (c + 1) / chunks;
        Sums &out = buffers.chunks[c];
        if (bbox)
            return accumulateBBox(impl.bboxPass, impl, values, frame, rules, begin, end, out);
        accumulateNoSplit(vectorPasses, impl, values, frame, rules, begin, end, out);
    });

    // An alias of chunk 0, which already holds its own sums, so the merge starts at chunk 1.
    Sums &total = buffers.chunks[0];
    for (std::size_t c = 1; c < chunks; ++c)
        for (std::size_t b = 0; b < bins; ++b) {
            total.signal[b] += buffers.chunks[c].signal[b];
            total.variance[b] += buffers.chunks[c].variance[b];
        }

    Pattern p;
    p.count = impl.sumCount;
    // A copy, since Impl is shared and constant. It starts from the set-up totals and loses only
    // the pixels listed as invalid, with the same bin weights: a count of 10 losing a pixel of
    // weight 0.25 becomes 9.75.
    std::vector<double> norm = impl.sumNorm;
    for (const Sums &c : buffers.chunks)
        for (std::size_t k : c.invalid)
            forEachBin(impl, values, k, [&](std::uint32_t bin, double w) {
                norm[bin] -= w * static_cast<double>(values.norm[k]);
                p.count[bin] -= w;
            });

    p.x = radialCentres(impl);
    p.intensity.assign(bins, 0.0);
    p.sigma.assign(bins, 0.0);
    for (std::size_t b = 0; b < bins; ++b) {
        // Subtracting fractional weights can leave a rounding remainder instead of exactly 0, so a
        // tiny count is treated as empty. The norm test prevents division by zero.
        if (p.count[b] > 1e-9 && norm[b] > 0) {
            const double n = norm[b] * normalizationFactor;
            p.intensity[b] = total.signal[b] / n;
            p.sigma[b] = std::sqrt(total.variance[b]) / n;
        } else {
            // A remainder just below zero must not show up as a negative pixel count.
            p.count[b] = std::max(p.count[b], 0.0);
        }
    }
    return p;
}

// Sums per cell of χ bins x radial bins (or χ bins alone, radial bins summed, for I(χ)); one thread,
// since cakes and profiles are asked for far less often than patterns.
struct CellSums
{
    std::vector<double> signal, variance, norm, count;
};

// Each pixel goes whole into one azimuthal bin, chosen by its centre, while its radial weights
// still apply. The norm is summed here too, so unusable pixels are simply skipped and need no
// later subtraction.
template <class W>
CellSums sumByChi(const Integrator::Impl &impl, const PixelValues<W> &values, const NdArray &frame,
                  std::size_t azimuthBins, bool keepRadial)
{
    const std::size_t bins = impl.sumNorm.size();
    const std::size_t width = keepRadial ? bins : 1;
    const std::vector<float> &chi = impl.chiMap();
    CellSums sums;
    for (auto *v : {&sums.signal, &sums.variance, &sums.norm, &sums.count})
        v->assign(azimuthBins * width, 0.0);
    const bool hasDark = !values.dark.empty();
    const double perBin = static_cast<double>(azimuthBins) / 360.0;
    dispatchDType(frame.dtype(), [&](auto tag) {
        using F = decltype(tag);
        const F *data = frame.data<F>();
        for (std::size_t k = 0; k < impl.rows * impl.cols; ++k) {
            // The false means that saturation marking is not applied to cakes and profiles.
            if (impl.first[k] == Integrator::Impl::kNone ||
                unusable(data[k], FrameRules{impl.negativeIsInvalid, false}))
                continue;
            const double r = static_cast<double>(data[k]);
            const double s = hasDark ? r - static_cast<double>(values.dark[k]) : r;
            // Poisson variance comes from the raw reading, before dark subtraction, and is at
            // least 1: a reading of 100 with dark 20 gives signal 80 and variance 100.
            const double v = std::max(r, 1.0);
            const double nk = static_cast<double>(values.norm[k]);
            // With 36 bins, χ = 95° gives 27.5 and so bin 27; χ = 180° gives 36 and is pulled back
            // to 35. Negative values are raised to 0 before the cast, because converting them to
            // an unsigned type is undefined.
            const auto a =
                std::min(static_cast<std::size_t>(std::max(0.0, (static_cast<double>(chi[k]) + 180.0) * perBin)),
                         azimuthBins - 1);
            forEachBin(impl, values, k, [&](std::uint32_t bin, double w) {
                // Without radial bins, all shares of a split pixel land in the same cell.
                const std::size_t cell = a * width + (keepRadial ? bin : 0);
                sums.signal[cell] += w * s;
                // Scaling a value by w scales its variance by w²: weight 0.5 turns a variance of
                // 100 into 25.
                sums.variance[cell] += w * w * v;
                sums.norm[cell] += w * nk;
                sums.count[cell] += w;
            });
        }
    });
    return sums;
}

// Intensity and sigma of each cell; empty cells 0.
void finish(const CellSums &sums, double normalizationFactor, std::vector<double> &intensity,
            std::vector<double> &sigma)
{
    intensity.assign(sums.signal.size(), 0.0);
    sigma.assign(sums.signal.size(), 0.0);
    for (std::size_t c = 0; c < sums.signal.size(); ++c)
        if (sums.count[c] > 1e-9 && sums.norm[c] > 0) {
            const double n = sums.norm[c] * normalizationFactor;
            intensity[c] = sums.signal[c] / n;
            sigma[c] = std::sqrt(sums.variance[c]) / n;
        }
}

std::vector<double> radialCentres(const Integrator::Impl &impl)
{
    const std::size_t bins = impl.sumNorm.size();
    const double scale = unitScale(impl.settings.unit);
    const double width = (impl.hi - impl.lo) / static_cast<double>(bins);
    std::vector<double> x(bins);
    // lo and hi are in the internal unit, so the scale is applied last. A range of 0 to 10 in 5
    // bins has centres 1, 3, 5, 7 and 9 before scaling.
    for (std::size_t b = 0; b < bins; ++b)
        x[b] = (impl.lo + (static_cast<double>(b) + 0.5) * width) * scale;
    return x;
}

std::vector<double> chiCentres(std::size_t azimuthBins)
{
    std::vector<double> x(azimuthBins);
    // Four bins give -135, -45, 45 and 135.
    for (std::size_t a = 0; a < azimuthBins; ++a)
        x[a] = -180.0 + (static_cast<double>(a) + 0.5) * 360.0 / static_cast<double>(azimuthBins);
    return x;
}

template <class W>
Cake cakeWith(const Integrator::Impl &impl, const PixelValues<W> &values, const NdArray &frame, std::size_t azimuthBins,
              double normalizationFactor)
{
    CellSums sums = sumByChi(impl, values, frame, azimuthBins, true);
    Cake cake;
    cake.radial = radialCentres(impl);
    cake.chi = chiCentres(azimuthBins);
    finish(sums, normalizationFactor, cake.intensity, cake.sigma);
    // Moved only after finish(), which still reads the counts to find empty cells.
    cake.count = std::move(sums.count);
    return cake;
}

template <class W>
Pattern chiProfileWith(const Integrator::Impl &impl, const PixelValues<W> &values, const NdArray &frame,
                       std::size_t azimuthBins, double normalizationFactor)
{
    CellSums sums = sumByChi(impl, values, frame, azimuthBins, false);
    Pattern p;
    p.x = chiCentres(azimuthBins);
    finish(sums, normalizationFactor, p.intensity, p.sigma);
    p.count = std::move(sums.count);
    return p;
}

} // namespace

std::variant<Pattern, std::string> Integrator::integrate(const NdArray &frame, double normalizationFactor,
                                                         Saturation saturation) const
{
    // Must come first: the passes index the frame by the set-up's rows and columns.
    if (auto error = checkFrame(*m_impl, frame))
        return *error;
    // Precision affects only the per-pixel tables; the sums are double either way.
    if (m_impl->settings.doublePrecision)
        return integrateWith(*m_impl, m_impl->f64, frame, normalizationFactor, saturation);
    return integrateWith(*m_impl, m_impl->f32, frame, normalizationFactor, saturation);
}

namespace {

// What the cake and the chi profile both check before they read a frame.
std::optional<std::string> checkAzimuthal(const Integrator::Impl &impl, const NdArray &frame, int azimuthBins)
{
    if (auto error = checkFrame(impl, frame))
        return error;
    // At least one bin is needed, as azimuthBins - 1 is later computed unsigned and the bin width
    // divides by the count. The callers convert to size_t only after this test, so a negative
    // number can't become a huge size.
    if (azimuthBins < 1 || azimuthBins > 100000)
        return std::string("azimuthal bins must be 1..100000");
    return std::nullopt;
}

} // namespace

std::variant<Cake, std::string> Integrator::cake(const NdArray &frame, int azimuthBins,
                                                 double normalizationFactor) const
{
    if (auto error = checkAzimuthal(*m_impl, frame, azimuthBins))
        return *error;
    if (m_impl->settings.doublePrecision)
        return cakeWith(*m_impl, m_impl->f64, frame, std::size_t(azimuthBins), normalizationFactor);
    return cakeWith(*m_impl, m_impl->f32, frame, std::size_t(azimuthBins), normalizationFactor);
}

std::variant<Pattern, std::string> Integrator::chiProfile(const NdArray &frame, int azimuthBins,
                                                          double normalizationFactor) const
{
    if (auto error = checkAzimuthal(*m_impl, frame, azimuthBins))
        return *error;
    if (m_impl->settings.doublePrecision)
        return chiProfileWith(*m_impl, m_impl->f64, frame, std::size_t(azimuthBins), normalizationFactor);
    return chiProfileWith(*m_impl, m_impl->f32, frame, std::size_t(azimuthBins), normalizationFactor);
}

} // namespace ombrix::integrate
