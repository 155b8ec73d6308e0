// The no-split pass: every usable pixel adds its signal and variance terms to its bin's sums, in pixel order. The
// vector form reads 8 pixels at a time (their values converted, checked and dark-subtracted in one vector each)
// and adds them to interleaved (signal, variance) pairs with one 16-byte add per pixel; lanes without a usable
// pixel add zeros to a spare pair past the bins, so the loop has no branch per pixel. Both forms add the same
// terms in the same order: same bytes.
#include "framevectors.h"

namespace ombrix::integrate {

namespace {

template <class F, class W, bool HasDark>
void portableNoSplit(const Integrator::Impl &impl, const PixelValues<W> &values, const F *frame, FrameRules rules,
                     std::size_t begin, std::size_t end, Sums &out)
{
    const std::uint32_t *first = impl.first.data();
    double *signal = out.signal.data();
    double *variance = out.variance.data();
    for (std::size_t k = begin; k < end; ++k) {
        const std::uint32_t bin = first[k];
        double s = 0, v = 0;
        if (bin == Integrator::Impl::kNone || !pixelTerms<F, W, HasDark>(values, frame, rules, k, out, s, v))
            continue;
        signal[bin] += s;
        variance[bin] += v;
    }
}

#if defined(OMBRIX_FRAME_VECTORS)

template <class F, class W, bool HasDark>
__attribute__((target("avx512f,avx512vl"))) void
vectorNoSplit(const Integrator::Impl &impl, const PixelValues<W> &values, const F *frame, FrameRules rules,
              std::size_t begin, std::size_t end, Sums &out)
{
    const std::size_t bins = out.signal.size();
    thread_local std::vector<double> pairs;
    pairs.resize(2 * bins + 2);
    for (std::size_t b = 0; b < bins; ++b) {
        pairs[2 * b] = out.signal[b];
        pairs[2 * b + 1] = out.variance[b];
    }
    pairs[2 * bins] = pairs[2 * bins + 1] = 0;
    double *sums = pairs.data();
    const std::uint32_t *first = impl.first.data();
    const __m256i none = _mm256_set1_epi32(static_cast<int>(Integrator::Impl::kNone));
    const __m256i spare = _mm256_set1_epi32(static_cast<int>(bins));
    const __m512d one = _mm512_set1_pd(1.0);
    // Lanes 0-3 and 4-7 of the signal and variance vectors as (signal, variance) pairs.
    const __m512i low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    alignas(64) double terms[16];
    alignas(32) std::uint32_t at[8];
    std::size_t k0 = begin;
    for (; k0 + 8 <= end; k0 += 8) {
        const __m256i bin = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + k0));
        const __mmask8 kept = _mm256_cmpneq_epi32_mask(bin, none);
        if (!kept)
            continue;
        const __m512d r = loadValues(frame + k0);
        const __mmask8 bad = kept & unusableLanes<F>(r, rules);
        if (bad) [[unlikely]]
            for (unsigned lanes = bad; lanes; lanes &= lanes - 1)
                out.invalid.push_back(k0 + static_cast<unsigned>(__builtin_ctz(lanes)));
        const __mmask8 use = kept & ~bad;
        __m512d s = _mm512_maskz_mov_pd(use, r);
        if constexpr (HasDark)
            s = _mm512_maskz_sub_pd(use, r, loadDark(values.dark.data() + k0));
        const __m512d v = _mm512_maskz_max_pd(use, r, one);
        _mm512_store_pd(terms, _mm512_maskz_permutex2var_pd(0xFF, s, low, v));
        _mm512_store_pd(terms + 8, _mm512_maskz_permutex2var_pd(0xFF, s, high, v));
        _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_mask_blend_epi32(use, spare, bin));
        for (unsigned j = 0; j < 8; ++j) {
            double *pair = sums + 2 * std::size_t(at[j]);
            _mm_storeu_pd(pair, _mm_add_pd(_mm_loadu_pd(pair), _mm_load_pd(terms + 2 * j)));
        }
    }
    for (std::size_t b = 0; b < bins; ++b) {
        out.signal[b] = pairs[2 * b];
        out.variance[b] = pairs[2 * b + 1];
    }
    portableNoSplit<F, W, HasDark>(impl, values, frame, rules, k0, end, out);
}

#endif

} // namespace

template <class W>
void accumulateNoSplit([[maybe_unused]] bool vector, const Integrator::Impl &impl, const PixelValues<W> &values,
                       const NdArray &frame, FrameRules rules, std::size_t begin, std::size_t end, Sums &out)
{
    const bool hasDark = !values.dark.empty();
    dispatchDType(frame.dtype(), [&](auto tag) {
        using F = decltype(tag);
        const F *data = frame.data<F>();
#if defined(OMBRIX_FRAME_VECTORS)
        if constexpr (kVectorFrame<F>)
            if (vector) {
                (hasDark ? vectorNoSplit<F, W, true> : vectorNoSplit<F, W, false>)(impl, values, data, rules, begin,
                                                                                   end, out);
                return;
            }
#endif
        (hasDark ? portableNoSplit<F, W, true> : portableNoSplit<F, W, false>)(impl, values, data, rules, begin, end,
                                                                               out);
    });
}

template void accumulateNoSplit<float>(bool, const Integrator::Impl &, const PixelValues<float> &, const NdArray &,
                                       FrameRules, std::size_t, std::size_t, Sums &);
template void accumulateNoSplit<double>(bool, const Integrator::Impl &, const PixelValues<double> &, const NdArray &,
                                        FrameRules, std::size_t, std::size_t, Sums &);

} // namespace ombrix::integrate
