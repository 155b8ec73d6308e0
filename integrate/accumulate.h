// The per-frame passes' shared pieces: the sums a chunk of pixels adds into, what makes a pixel's value unusable,
// and the no-split and bbox passes, which have a portable loop and a vector one each.
#pragma once

#include "compactform.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace ombrix::integrate {

// Sums of one chunk (or of the whole frame) per bin, with kSumPadding bins past the last one that nothing
// reads, so that the vector pass may move its window of bins over them without a bound check.
struct Sums
{
    std::vector<double> signal, variance;
    std::vector<std::size_t> invalid; // pixels kept at set-up that this frame makes unusable
};
inline constexpr std::size_t kSumPadding = 8;

// What makes a pixel's value unusable in one frame.
struct FrameRules
{
    bool negativeIsInvalid = false;
    bool saturationLeftOut = false;
};

template <class F> bool unusable(F raw, FrameRules rules)
{
    if constexpr (std::is_floating_point_v<F>) {
        return !std::isfinite(raw);
    } else if constexpr (std::is_same_v<F, bool>) {
        return false;
    } else {
        if constexpr (std::is_signed_v<F>)
            if (rules.negativeIsInvalid && raw < 0)
                return true;
        return rules.saturationLeftOut && raw == static_cast<F>(~std::make_unsigned_t<F>(0));
    }
}

// A kept pixel's signal (dark subtracted) and variance terms; false for a value that the frame makes unusable
// (noted in `out`).
template <class F, class W, bool HasDark>
bool pixelTerms(const PixelValues<W> &values, const F *frame, FrameRules rules, std::size_t k, Sums &out, double &s,
                double &v)
{
    const F raw = frame[k];
    if (unusable(raw, rules)) {
        out.invalid.push_back(k);
        return false;
    }
    const double r = static_cast<double>(raw);
    s = r;
    if constexpr (HasDark)
        s -= static_cast<double>(values.dark[k]);
    v = std::max(r, 1.0);
    return true;
}

// The faster pass for this set-up, as measured on Pilatus 2M set-ups: the window pass where the processor has it
// and the set-up suits it: float32 weights, pixels feeding 2.5 bins on average (fewer leave little to keep in
// registers) and nearly all at most 4 (a wider one costs a move of the window).
// Sets impl.bboxPass, and the pixels' records when it is the window pass (16 bytes a pixel more in the set-up).
void prepareBBoxPass(Integrator::Impl &impl);
// The window pass's records of impl.first, impl.span and the float32 weights.
void packWindowRecords(Integrator::Impl &impl);
// Whether this processor runs the vector passes (AVX-512F and VL): the bbox window pass and the no-split vector pass.
bool hasVectorPasses();

// The frame values of pixels [begin, end) added to per-bin signal and variance without splitting, pixel by pixel in
// pixel order; `vector` asks for the vector form where the processor and the frame type have it (same bytes).
template <class W>
void accumulateNoSplit(bool vector, const Integrator::Impl &impl, const PixelValues<W> &values, const NdArray &frame,
                       FrameRules rules, std::size_t begin, std::size_t end, Sums &out);

// The frame values of pixels [begin, end) into per-bin signal and variance with bounding-box splitting: each
// pixel feeds span[k] bins from first[k], every bin's terms added in pixel order.
template <class W>
void accumulateBBox(BBoxPass pass, const Integrator::Impl &impl, const PixelValues<W> &values, const NdArray &frame,
                    FrameRules rules, std::size_t begin, std::size_t end, Sums &out);

} // namespace ombrix::integrate
