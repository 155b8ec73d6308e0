// The bbox pass. Most pixels feed 3 or 4 bins, and neighbouring pixels feed nearly the same bins, so the portable
// loop spends its time reading, adding and storing the same few bin sums again and again. On processors with
// AVX-512F the window pass keeps the sums of 8 bins in two vector registers (signal, variance), moves the window
// along the bins in aligned blocks of 4, and adds a pixel's terms into its own bins' lanes only. Every bin gets
// the same terms in the same pixel order as in the portable loop, so both give the same bytes.
#include "accumulate.h"
#include "allocator.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OMBRIX_BBOX_WINDOW 1
#include <immintrin.h>
#endif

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

#if defined(OMBRIX_BBOX_WINDOW)

// For a pixel whose first bin is lane o of the window and that feeds n bins: its lanes, and for each lane the
// place of its weight in the pixel's record (1 first, 2 inner, 3 last; 0 for lanes it does not feed).
struct LaneTables
{
    std::uint8_t lanes[8][9];
    alignas(64) std::int64_t weightAt[8][9][8];
};
constexpr LaneTables makeLaneTables()
{
    LaneTables t{};
    for (unsigned o = 0; o < 8; ++o)
        for (unsigned n = 1; o + n <= 8; ++n) {
            t.lanes[o][n] = static_cast<std::uint8_t>(((1u << n) - 1u) << o);
            for (unsigned m = 0; m < n; ++m)
                t.weightAt[o][n][o + m] = m == 0 ? 1 : m + 1 == n ? 3 : 2;
        }
    return t;
}
constexpr LaneTables kLaneTables = makeLaneTables();

// Blocks of 4 bins in and out of the window. Only the masked forms of the intrinsics are used: the others leave
// lanes undefined, which GCC 12 reports as maybe uninitialised.
__attribute__((target("avx512f"))) inline __m512d loadBlock(const double *at)
{
    return _mm512_maskz_loadu_pd(0x0F, at);
}

__attribute__((target("avx512f"))) inline void storeLowBlock(double *at, __m512d x)
{
    _mm256_storeu_pd(at, _mm512_maskz_extractf64x4_pd(0x0F, x, 0));
}

__attribute__((target("avx512f"))) inline void storeHighBlock(double *at, __m512d x)
{
    _mm256_storeu_pd(at, _mm512_maskz_extractf64x4_pd(0x0F, x, 1));
}

template <class F, class W, bool HasDark>
__attribute__((target("avx512f"))) void windowPass(const Integrator::Impl &impl, const PixelValues<W> &values,
                                                   const F *frame, FrameRules rules, std::size_t begin, std::size_t end,
                                                   Sums &out)
{
    // The window: bins [base, base + 8) of the signal and the variance sums, base a multiple of 4 (the sums hold
    // kSumPadding bins more, so it never passes their end).
    double *signal = out.signal.data();
    double *variance = out.variance.data();
    const __m512i up = _mm512_set_epi64(11, 10, 9, 8, 7, 6, 5, 4);   // lanes 4-7, then the block above
    const __m512i down = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0); // the block below, then lanes 0-3
    std::uint32_t base = 0;
    bool loaded = true; // false while pixels wider than the window go straight into memory
    __m512d sig = _mm512_loadu_pd(signal), var = _mm512_loadu_pd(variance);
    const WindowRecord *records = impl.windowRecords.data();
    for (std::size_t k = begin; k < end; ++k) {
        const std::uint32_t head = records[k].head;
        double s = 0, v = 0;
        if (head == Integrator::Impl::kNone || !pixelTerms<F, W, HasDark>(values, frame, rules, k, out, s, v))
            continue;
        const std::uint32_t bin = head & ((1u << kWindowSpanShift) - 1u), n = head >> kWindowSpanShift;
        if (!loaded || bin < base || bin + n > base + 8) [[unlikely]] {
            if (loaded && bin >= base + 4 && bin + n <= base + 12) {
                storeLowBlock(signal + base, sig);
                storeLowBlock(variance + base, var);
                sig = _mm512_permutex2var_pd(sig, up, loadBlock(signal + base + 8));
                var = _mm512_permutex2var_pd(var, up, loadBlock(variance + base + 8));
                base += 4;
            } else if (loaded && base >= 4 && bin + 4 >= base && bin + n <= base + 4) {
                storeHighBlock(signal + base + 4, sig);
                storeHighBlock(variance + base + 4, var);
                sig = _mm512_permutex2var_pd(loadBlock(signal + base - 4), down, sig);
                var = _mm512_permutex2var_pd(loadBlock(variance + base - 4), down, var);
                base -= 4;
            } else if (n > 5) {
                const std::uint32_t wide = impl.span[k];
                // Wider than a window placed at a block start: straight into memory, the window's bins first.
                if (loaded && bin < base + 8 && bin + wide > base) {
                    _mm512_storeu_pd(signal + base, sig);
                    _mm512_storeu_pd(variance + base, var);
                    loaded = false;
                }
                addSpan(signal, variance, bin, wide, static_cast<double>(values.wFirst[k]),
                        static_cast<double>(values.wMiddle[k]), static_cast<double>(values.wLast[k]), s, v);
                continue;
            } else {
                if (loaded) {
                    _mm512_storeu_pd(signal + base, sig);
                    _mm512_storeu_pd(variance + base, var);
                }
                if (loaded && bin < base) {
                    const std::uint32_t top = (bin + n + 3) & ~3u;
                    base = top >= 8 ? top - 8 : 0;
                } else {
                    base = bin & ~3u;
                }
                sig = _mm512_loadu_pd(signal + base);
                var = _mm512_loadu_pd(variance + base);
                loaded = true;
            }
        }
        // Lane 0 holds the head: left out of the conversion; lanes the pixel does not feed take it (as 0) and are
        // not added.
        const __m512d weights = _mm512_maskz_cvtps_pd(
            0x0E, _mm256_zextps128_ps256(_mm_load_ps(reinterpret_cast<const float *>(records + k))));
        const std::uint32_t o = bin - base;
        const __mmask8 all = kLaneTables.lanes[o][n];
        const __m512d w = _mm512_maskz_permutexvar_pd(all, _mm512_load_si512(kLaneTables.weightAt[o][n]), weights);
        sig = _mm512_mask_add_pd(sig, all, sig, _mm512_mul_pd(w, _mm512_set1_pd(s)));
        var = _mm512_mask_add_pd(var, all, var, _mm512_mul_pd(_mm512_mul_pd(w, w), _mm512_set1_pd(v)));
    }
    if (loaded) {
        _mm512_storeu_pd(signal + base, sig);
        _mm512_storeu_pd(variance + base, var);
    }
}

#endif

} // namespace

bool hasVectorPasses()
{
#if defined(OMBRIX_BBOX_WINDOW)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

namespace {

BBoxPass chooseBBoxPass(const Integrator::Impl &impl)
{
    if (impl.settings.split != Split::BBox || impl.settings.doublePrecision || !hasVectorPasses() ||
        impl.settings.bins + kSumPadding >= (std::size_t(1) << kWindowSpanShift))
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
    for (std::size_t k = 0; k < impl.first.size(); ++k) {
        const std::uint32_t bin = impl.first[k];
        impl.windowRecords[k] = {bin == Integrator::Impl::kNone ? bin
                                                                : bin | std::min(impl.span[k], 15u) << kWindowSpanShift,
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
#if defined(OMBRIX_BBOX_WINDOW)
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
