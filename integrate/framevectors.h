// The vector passes' reading of 8 frame values at a time: converted to float64, the unusable ones found, the dark
// read, in one vector each.
#pragma once

#include "accumulate.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OMBRIX_FRAME_VECTORS 1
#include <immintrin.h>

namespace ombrix::integrate {

// The frame types whose values convert to float64 in one vector, exactly, so that the unusable checks may be made
// on the converted values.
template <class F>
inline constexpr bool kVectorFrame =
    std::is_same_v<F, float> || std::is_same_v<F, double> || std::is_same_v<F, std::int32_t> ||
    std::is_same_v<F, std::uint32_t> || std::is_same_v<F, std::int16_t> || std::is_same_v<F, std::uint16_t>;

template <class F> __attribute__((target("avx512f"))) inline __m512d loadValues(const F *at)
{
    if constexpr (std::is_same_v<F, float>)
        return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(at));
    else if constexpr (std::is_same_v<F, double>)
        return _mm512_loadu_pd(at);
    else if constexpr (std::is_same_v<F, std::int32_t>)
        return _mm512_maskz_cvtepi32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)));
    else if constexpr (std::is_same_v<F, std::uint32_t>)
        return _mm512_maskz_cvtepu32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)));
    else if constexpr (std::is_same_v<F, std::int16_t>)
        return _mm512_maskz_cvtepi32_pd(0xFF,
                                        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at))));
    else
        return _mm512_maskz_cvtepi32_pd(0xFF,
                                        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at))));
}

// The lanes whose values `unusable` rejects.
template <class F> __attribute__((target("avx512f"))) inline __mmask8 unusableLanes(__m512d r, FrameRules rules)
{
    if constexpr (std::is_floating_point_v<F>) {
        return _mm512_cmp_pd_mask(_mm512_abs_pd(r), _mm512_set1_pd(HUGE_VAL), _CMP_NLT_UQ);
    } else {
        __mmask8 lanes = 0;
        if constexpr (std::is_signed_v<F>)
            if (rules.negativeIsInvalid)
                lanes |= _mm512_cmp_pd_mask(r, _mm512_setzero_pd(), _CMP_LT_OQ);
        if (rules.saturationLeftOut)
            lanes |= _mm512_cmp_pd_mask(
                r, _mm512_set1_pd(static_cast<double>(static_cast<F>(~std::make_unsigned_t<F>(0)))), _CMP_EQ_OQ);
        return lanes;
    }
}

template <class W> __attribute__((target("avx512f"))) inline __m512d loadDark(const W *at)
{
    if constexpr (std::is_same_v<W, float>)
        return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(at));
    else
        return _mm512_loadu_pd(at);
}

} // namespace ombrix::integrate

#endif
