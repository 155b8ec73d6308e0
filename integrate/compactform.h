// The set-up form of an integration: for every pixel the bins it feeds and with which weights, its
// normalisation and dark, and per bin the sums that do not depend on the frame.
#pragma once

#include "integrator.h"
#include "pixelgrid.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace ombrix::integrate {

// Per-pixel numbers, stored as float32 or float64 as the settings ask.
template <class W> struct PixelValues
{
    std::vector<W> norm;                   // flat · polarisation · solid angle · absorption
    std::vector<W> dark;                   // empty without dark
    std::vector<W> wFirst, wLast, wMiddle; // bbox: weights of the first, last and inner bins
};

// Centre and corner positions of the pixels: a regular grid (row and column vectors) or, with a
// distortion spline, the full pixel grid.
struct PixelPositions
{
    std::vector<double> centre1, centre2;  // regular grid: per row, per column
    std::vector<double> corner1, corner2;  // regular grid: rows + 1, cols + 1
    std::shared_ptr<const PixelGrid> grid; // set with a spline
    std::size_t cols = 0;

    std::pair<double, double> centre(std::size_t i, std::size_t j) const
    {
        if (grid)
            return {grid->centre1[i * cols + j], grid->centre2[i * cols + j]};
        return {centre1[i], centre2[j]};
    }
    std::pair<double, double> corner(std::size_t i, std::size_t j) const
    {
        if (grid)
            return {grid->corner1[i * (cols + 1) + j], grid->corner2[i * (cols + 1) + j]};
        return {corner1[i], corner2[j]};
    }
};

// The loop of the bbox pass: both give the same bytes.
enum class BBoxPass
{
    Portable,
    Window // the bin sums of a window of 8 bins kept in vector registers (AVX-512F)
};

// What the window pass reads of a pixel, in one 16-byte load: its head, then the weights of its first, inner and
// last bins. The window's moves are planned at set-up, pixel by pixel, so that the pass reads them instead of
// working them out from the bins. The head packs, from the low bits: the pixel's lanes in
// the window (kWindowLaneBits: its first bin modulo 8 and its span; 0 when it adds nothing there), the move before
// it (WindowMove), whether it was kept at set-up, and the window's first block of 4 bins after the move.
struct alignas(16) WindowRecord
{
    std::uint32_t head;
    float weights[3];
};
enum WindowMove : std::uint32_t
{
    Stay,
    Up,   // one block up: the block below leaves, the one above comes in
    Down, // one block down
    Other // a jump, or a pixel wider than the window (added straight into memory)
};
inline constexpr unsigned kWindowLaneBits = 7, kWindowMoveShift = 7, kWindowKeptBit = 9, kWindowBlockShift = 10;

struct Integrator::Impl
{
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::size_t rows = 0, cols = 0;
    IntegrationSettings settings; // bins and radial range resolved
    double lo = 0, hi = 0;        // radial range in the internal unit (radians or nm⁻¹)
    bool negativeIsInvalid = false;
    std::size_t valid = 0;    // pixels that feed a bin
    std::size_t selected = 0; // pixels left by the mask, gaps, flat, dark and arc, whatever the radial range

    std::vector<std::uint32_t> first; // first bin of each pixel, kNone when the pixel is left out
    std::vector<std::uint32_t> span;  // bbox: number of bins the pixel feeds
    PixelValues<float> f32;
    PixelValues<double> f64;
    std::vector<double> sumNorm, sumCount; // per bin: Σ c·norm and Σ c over the pixels kept at set-up
    BBoxPass bboxPass = BBoxPass::Portable;
    std::vector<WindowRecord> windowRecords; // window pass only

    Orientation orientation;
    PixelPositions positions;
    mutable std::once_flag chiOnce;
    mutable std::vector<float> chiDeg; // χ at pixel centres, computed on first use by the cake or I(χ)

    explicit Impl(const Geometry &g) : orientation(g) {}
    const std::vector<float> &chiMap() const;
};

} // namespace ombrix::integrate
