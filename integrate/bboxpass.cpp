// The bbox pass. Most pixels feed 3 or 4 bins, and neighbouring pixels feed nearly the same bins, so the portable
// loop spends its time reading, adding and storing the same few bin sums again and again. On processors with
// AVX-512F the window pass keeps the sums of 8 bins in two vector registers (signal, variance), bin y in lane
// y mod 8, and adds a pixel's terms into its own bins' lanes only. The window moves along the bins one block of 4
// at a time, as planned at set-up: a move only stores the block that leaves and loads the one that comes in, in
// the same half of the registers. The frame values are read 8 at a time (converted, checked and dark-subtracted
// in one vector each). Every bin gets the same terms in the same pixel order as in the portable loop, so both
// give the same bytes.
#include "accumulate.h"
#include "allocator.h"
#include "framevectors.h"

namespace ombrix::integrate {

namespace {

// Adds pixel terms s and v with weights c0 (first bin), cm (inner bins) and c1 (last bin) to bins [bin, bin + n).
void addSpan(double *signal, double *variance, std::uint32_t bin, std::uint32_t n, double c0, double cm, double c1,
             double s, double v)
{
    signal[bin] += c0 * s;
    variance[bin] += c0 * c0 * v;
    if (n > 1) {
        for (std::uint32_t m = 1; m + 1 < n; ++m) {
            signal[bin + m] += cm * s;
            variance[bin + m] += cm * cm * v;
        }
        signal[bin + n - 1] += c1 * s;
        variance[bin + n - 1] += c1 * c1 * v;
    }
}

template <class F, class W, bool HasDark>
void portablePass(const Integrator::Impl &impl, const PixelValues<W> &values, const F *frame, FrameRules rules,
                  std::size_t begin, std::size_t end, Sums &out)
{
    const std::uint32_t *first = impl.first.data();
    const std::uint32_t *span = impl.span.data();
    const W *wFirst = values.wFirst.data();
    const W *wLast = values.wLast.data();
    const W *wMiddle = values.wMiddle.data();
    double *signal = out.signal.data();
    double *variance = out.variance.data();
    for (std::size_t k = begin; k < end; ++k) {
        double s = 0, v = 0;
        if (first[k] == Integrator::Impl::kNone || !pixelTerms<F, W, HasDark>(values, frame, rules, k, out, s, v))
            continue;
        addSpan(signal, variance, first[k], span[k], static_cast<double>(wFirst[k]), static_cast<double>(wMiddle[k]),
                static_cast<double>(wLast[k]), s, v);
    }
}

#if defined(OMBRIX_FRAME_VECTORS)

// Per head lane index (first bin modulo 8) * 9 + span, span 1-8: the pixel's lanes, and for each lane the place of
// its weight in the pixel's record (1 first, 2 inner, 3 last; 0 for lanes it does not feed).
struct LaneTables
{
    std::uint8_t lanes[72];
    alignas(64) std::int64_t weightAt[72][8];
};
constexpr LaneTables makeLaneTables()
{
    LaneTables t{};
    for (unsigned o = 0; o < 8; ++o)
        for (unsigned n = 1; n <= 8; ++n)
            for (unsigned m = 0; m < n; ++m) {
                t.lanes[o * 9 + n] = static_cast<std::uint8_t>(t.lanes[o * 9 + n] | 1u << (o + m) % 8);
                t.weightAt[o * 9 + n][(o + m) % 8] = m == 0 ? 1 : m + 1 == n ? 3 : 2;
            }
    return t;
}
constexpr LaneTables kLaneTables = makeLaneTables();

// The window's half that holds block `block` (bins [4 block, 4 block + 4)).
inline __mmask8 halfOf(std::uint32_t block)
{
    return static_cast<__mmask8>(0x0Fu << 4 * (block & 1u));
}

__attribute__((target("avx512f"))) inline __m512d loadBlock(__m512d window, const double *sums, std::uint32_t block)
{
    return _mm512_mask_broadcast_f64x4(window, halfOf(block), _mm256_load_pd(sums + 4 * block));
}

__attribute__((target("avx512f"))) inline void storeBlock(double *sums, std::uint32_t block, __m512d window)
{
    _mm512_mask_store_pd(sums + 4 * (block & ~1u), halfOf(block), window);
}

// The pass's copy of a chunk's sums, 64-byte aligned (a block never crosses a cache line), with room for a window
// past the last bin.
struct WindowSums
{
    double *signal, *variance;
};

WindowSums windowSums(const Sums &out)
{
    thread_local std::vector<double> storage;
    const std::size_t width = (out.signal.size() + 15) & ~std::size_t(7);
    storage.assign(2 * width + 8, 0.0);
    const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
    double *signal = storage.data() + ((64 - at % 64) % 64) / sizeof(double);
    std::copy(out.signal.begin(), out.signal.end(), signal);
    std::copy(out.variance.begin(), out.variance.end(), signal + width);
    return {signal, signal + width};
}

// Signal and variance terms of pixels [k0, k0 + count), count <= 8, 0 for unusable values; returns the lanes of
// those (whether kept at set-up or not).
template <class F, class W, bool HasDark>
__attribute__((target("avx512f"))) inline unsigned blockTerms(const PixelValues<W> &values, const F *frame,
                                                              FrameRules rules, std::size_t k0, unsigned count,
                                                              double *s, double *v)
{
    if constexpr (kVectorFrame<F>)
        if (count == 8) {
            const __m512d r = loadValues(frame + k0);
            const __mmask8 bad = unusableLanes<F>(r, rules);
            __m512d signal = r;
            if constexpr (HasDark)
                signal = _mm512_sub_pd(r, loadDark(values.dark.data() + k0));
            _mm512_store_pd(s, _mm512_maskz_mov_pd(static_cast<__mmask8>(~bad), signal));
            _mm512_store_pd(v, _mm512_maskz_max_pd(static_cast<__mmask8>(~bad), r, _mm512_set1_pd(1.0)));
            return bad;
        }
    unsigned bad = 0;
    for (unsigned j = 0; j < 8; ++j) {
        s[j] = v[j] = 0;
        if (j >= count)
            continue;
        const F raw = frame[k0 + j];
        if (unusable(raw, rules)) {
            bad |= 1u << j;
            continue;
        }
        const double r = static_cast<double>(raw);
        s[j] = r;
        if constexpr (HasDark)
            s[j] -= static_cast<double>(values.dark[k0 + j]);
        v[j] = std::max(r, 1.0);
    }
    return bad;
}

template <class F, class W, bool HasDark>
__attribute__((target("avx512f,avx512vl"))) void windowPass(const Integrator::Impl &impl, const PixelValues<W> &values,
                                                            const F *frame, FrameRules rules, std::size_t begin,
                                                            std::size_t end, Sums &out)
{
    const WindowSums sums = windowSums(out);
    const WindowRecord *records = impl.windowRecords.data();
    // The window's first block, as the plan left it before pixel `begin`.
    std::uint32_t block = begin > 0 ? records[begin - 1].head >> kWindowBlockShift : 0;
    __m512d sig = loadBlock(loadBlock(_mm512_setzero_pd(), sums.signal, block), sums.signal, block + 1);
    __m512d var = loadBlock(loadBlock(_mm512_setzero_pd(), sums.variance, block), sums.variance, block + 1);
    const auto add = [&](std::size_t k, const double &s, const double &v)
        __attribute__((always_inline, target("avx512f,avx512vl")))
    {
        const std::uint32_t head = records[k].head;
        const std::uint32_t move = head >> kWindowMoveShift & 3u, next = head >> kWindowBlockShift;
        const std::uint32_t lanes = head & ((1u << kWindowLaneBits) - 1u);
        if (move == Other) [[unlikely]] {
            for (std::uint32_t b : {block, block + 1}) {
                storeBlock(sums.signal, b, sig);
                storeBlock(sums.variance, b, var);
            }
            if (lanes == 0 && (head >> kWindowKeptBit & 1u))
                addSpan(sums.signal, sums.variance, impl.first[k], impl.span[k], static_cast<double>(values.wFirst[k]),
                        static_cast<double>(values.wMiddle[k]), static_cast<double>(values.wLast[k]), s, v);
            sig = loadBlock(loadBlock(sig, sums.signal, next), sums.signal, next + 1);
            var = loadBlock(loadBlock(var, sums.variance, next), sums.variance, next + 1);
        }
        // Up: block next - 1 leaves, next + 1 comes in; down: next + 2 leaves, next comes in (the same half).
        if (move == Up || move == Down) {
            const std::uint32_t up = move == Up, in = next + up, leaving = next + 2 - 3 * up;
            storeBlock(sums.signal, leaving, sig);
            storeBlock(sums.variance, leaving, var);
            sig = loadBlock(sig, sums.signal, in);
            var = loadBlock(var, sums.variance, in);
        }
        block = next;
        // Lane 0 holds the head: left out of the conversion; lanes the pixel does not feed take it (as 0) and are
        // not added.
        const __m512d weights = _mm512_maskz_cvtps_pd(
            0x0E, _mm256_zextps128_ps256(_mm_load_ps(reinterpret_cast<const float *>(records + k))));
        const __mmask8 all = kLaneTables.lanes[lanes];
        const __m512d w = _mm512_maskz_permutexvar_pd(all, _mm512_load_si512(kLaneTables.weightAt[lanes]), weights);
        sig = _mm512_mask_add_pd(sig, all, sig, _mm512_mul_pd(w, _mm512_set1_pd(s)));
        var = _mm512_mask_add_pd(var, all, var, _mm512_mul_pd(_mm512_mul_pd(w, w), _mm512_set1_pd(v)));
    };
    alignas(64) double s[8], v[8];
    for (std::size_t k0 = begin; k0 < end; k0 += 8) {
        const unsigned count = static_cast<unsigned>(std::min<std::size_t>(8, end - k0));
        const unsigned bad = blockTerms<F, W, HasDark>(values, frame, rules, k0, count, s, v);
        if (bad) [[unlikely]]
            for (unsigned lanes = bad; lanes; lanes &= lanes - 1) {
                const std::size_t k = k0 + static_cast<unsigned>(__builtin_ctz(lanes));
                if (records[k].head >> kWindowKeptBit & 1u)
                    out.invalid.push_back(k);
            }
        if (count == 8) {
            for (unsigned j = 0; j < 8; ++j)
                add(k0 + j, s[j], v[j]);
        } else {
            for (unsigned j = 0; j < count; ++j)
                add(k0 + j, s[j], v[j]);
        }
    }
    for (std::uint32_t b : {block, block + 1}) {
        storeBlock(sums.signal, b, sig);
        storeBlock(sums.variance, b, var);
    }
    std::copy(sums.signal, sums.signal + out.signal.size(), out.signal.begin());
    std::copy(sums.variance, sums.variance + out.variance.size(), out.variance.begin());
}

#endif

} // namespace

bool hasVectorPasses()
{
#if defined(OMBRIX_FRAME_VECTORS)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

namespace {

BBoxPass chooseBBoxPass(const Integrator::Impl &impl)
{
    if (impl.settings.split != Split::BBox || impl.settings.doublePrecision || !hasVectorPasses() ||
        impl.settings.bins + kSumPadding >= (std::size_t(4) << (32 - kWindowBlockShift)))
        return BBoxPass::Portable;
    std::size_t kept = 0, narrow = 0, spans = 0;
    for (std::size_t k = 0; k < impl.first.size(); ++k)
        if (impl.first[k] != Integrator::Impl::kNone) {
            ++kept;
            narrow += impl.span[k] <= 4;
            spans += impl.span[k];
        }
    return narrow >= kept - kept / 20 && 2 * spans >= 5 * kept ? BBoxPass::Window : BBoxPass::Portable;
}

} // namespace

void packWindowRecords(Integrator::Impl &impl)
{
    impl.windowRecords = hugePageVector<WindowRecord>(impl.first.size());
    std::uint32_t block = 0; // the window holds bins [4 block, 4 block + 8)
    for (std::size_t k = 0; k < impl.first.size(); ++k) {
        const std::uint32_t bin = impl.first[k];
        std::uint32_t lanes = 0, move = Stay, kept = 0;
        if (bin != Integrator::Impl::kNone) {
            kept = 1;
            const std::uint32_t n = impl.span[k];
            const auto fits = [&](std::uint32_t b) { return bin >= 4 * b && bin + n <= 4 * b + 8; };
            if (fits(block)) {
            } else if (fits(block + 1)) {
                move = Up;
                ++block;
            } else if (block > 0 && fits(block - 1)) {
                move = Down;
                --block;
            } else {
                move = Other;
                // Going down, the window ends where the pixel does, for the pixels after it go further down.
                const std::uint32_t top = (bin + n + 3) / 4;
                if (bin < 4 * block && top >= 2 && fits(top - 2))
                    block = top - 2;
                else if (fits(bin / 4))
                    block = bin / 4;
            }
            if (fits(block))
                lanes = (bin & 7u) * 9 + n;
        }
        impl.windowRecords[k] = {lanes | move << kWindowMoveShift | kept << kWindowKeptBit | block << kWindowBlockShift,
                                 {impl.f32.wFirst[k], impl.f32.wMiddle[k], impl.f32.wLast[k]}};
    }
}

void prepareBBoxPass(Integrator::Impl &impl)
{
    impl.bboxPass = chooseBBoxPass(impl);
    if (impl.bboxPass == BBoxPass::Window)
        packWindowRecords(impl);
}

template <class W>
void accumulateBBox(BBoxPass pass, const Integrator::Impl &impl, const PixelValues<W> &values, const NdArray &frame,
                    FrameRules rules, std::size_t begin, std::size_t end, Sums &out)
{
    const bool hasDark = !values.dark.empty();
    dispatchDType(frame.dtype(), [&](auto tag) {
        using F = decltype(tag);
        const F *data = frame.data<F>();
#if defined(OMBRIX_FRAME_VECTORS)
        if (pass == BBoxPass::Window) {
            (hasDark ? windowPass<F, W, true> : windowPass<F, W, false>)(impl, values, data, rules, begin, end, out);
            return;
        }
#endif
        (hasDark ? portablePass<F, W, true> : portablePass<F, W, false>)(impl, values, data, rules, begin, end, out);
    });
}

template void accumulateBBox<float>(BBoxPass, const Integrator::Impl &, const PixelValues<float> &, const NdArray &,
                                    FrameRules, std::size_t, std::size_t, Sums &);
template void accumulateBBox<double>(BBoxPass, const Integrator::Impl &, const PixelValues<double> &, const NdArray &,
                                     FrameRules, std::size_t, std::size_t, Sums &);

} // namespace ombrix::integrate
