/*
 * Votes for the point where the normals of the strongest intensity edges meet. The frame is first
 * averaged into at most about 400 blocks a side, gradients are taken on that grid, and the
 * strongest edges each add votes along the line of their gradient. The fullest patch of votes, if
 * it stands out enough, is averaged to a position and scaled back to frame pixels. Everything
 * between the averaging and that last step counts in blocks, not pixels. Too small a grid, too few
 * edges or too weak a peak ends the search with nothing.
 */
#include "centre.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ombrix::calib {

namespace {

// The frame averaged over f x f blocks (square-rooted, which evens out bright and faint rings), a block being
// usable when three quarters of its pixels are.
struct Binned
{
    std::size_t rows = 0, cols = 0, factor = 1;
    std::vector<double> values;
    std::vector<std::uint8_t> valid;
};

// Rows and columns beyond the last whole block are dropped: 2048 pixels at factor 6 give 341
// blocks, leaving out the last two. The smallest valid value is subtracted first, so the square
// root never sees a negative sum, even on frames with negative pixels.
Binned binned(const Frame &frame, std::size_t factor)
{
    Binned b;
    b.factor = factor;
    b.rows = frame.rows / factor;
    b.cols = frame.cols / factor;
    b.values.assign(b.rows * b.cols, 0.0);
    b.valid.assign(b.rows * b.cols, 0);
    float low = 0;
    bool first = true;
    for (std::size_t k = 0; k < frame.values.size(); ++k)
        if (frame.valid[k] && (first || frame.values[k] < low)) {
            low = frame.values[k];
            first = false;
        }
    for (std::size_t r = 0; r < b.rows; ++r)
        for (std::size_t c = 0; c < b.cols; ++c) {
            double sum = 0;
            std::size_t count = 0;
            for (std::size_t i = r * factor; i < (r + 1) * factor; ++i)
                for (std::size_t j = c * factor; j < (c + 1) * factor; ++j) {
                    const std::size_t k = i * frame.cols + j;
                    if (frame.valid[k]) {
                        sum += frame.values[k] - low;
                        ++count;
                    }
                }
            // In whole numbers, a 6 x 6 block needs 27 valid pixels. The test also keeps an empty
            // block from dividing by zero; such a block stays at 0 and invalid.
            if (4 * count >= 3 * factor * factor) {
                b.values[r * b.cols + c] = std::sqrt(sum / double(count));
                b.valid[r * b.cols + c] = 1;
            }
        }
    return b;
}

} // namespace

std::optional<std::array<double, 2>> findBeamCentre(const Frame &frame)
{
    // Rounded up, so the longer side never exceeds 400 blocks: 2048 pixels give factor 6, and 400
    // or fewer give 1.
    const std::size_t factor = std::max<std::size_t>(1, (std::max(frame.rows, frame.cols) + 399) / 400);
    const Binned b = binned(frame, factor);
    if (b.rows < 16 || b.cols < 16)
        return std::nullopt;

    // Sobel gradients where the whole 3 x 3 neighbourhood is usable, so that mask edges cast no votes.
    struct Edge
    {
        double row, col, g1, g2, magnitude;
    };
    std::vector<Edge> edges;
    for (std::size_t r = 2; r + 2 < b.rows; ++r)
        for (std::size_t c = 2; c + 2 < b.cols; ++c) {
            bool usable = true;
            for (std::size_t i = r - 1; i <= r + 1 && usable; ++i)
                for (std::size_t j = c - 1; j <= c + 1; ++j)
                    usable = usable && b.valid[i * b.cols + j];
            if (!usable)
                continue;
            const auto v = [&](std::size_t i, std::size_t j) { return b.values[i * b.cols + j]; };
            const double g1 = v(r + 1, c - 1) + 2 * v(r + 1, c) + v(r + 1, c + 1) - v(r - 1, c - 1) - 2 * v(r - 1, c) -
                              v(r - 1, c + 1);
            const double g2 = v(r - 1, c + 1) + 2 * v(r, c + 1) + v(r + 1, c + 1) - v(r - 1, c - 1) - 2 * v(r, c - 1) -
                              v(r + 1, c - 1);
            const double magnitude = std::hypot(g1, g2);
            // A flat neighbourhood has no direction, and a zero gradient would later divide by
            // zero when the step is scaled.
            if (magnitude > 0)
                edges.push_back({double(r), double(c), g1, g2, magnitude});
        }
    if (edges.size() < 50)
        return std::nullopt;
    // The strongest twenty-fifth, but at least 50: 100000 edges leave 4000. The check above
    // guarantees 50 edges, so the resize only ever shortens the list.
    const std::size_t keep = std::max<std::size_t>(50, edges.size() / 25);
    std::nth_element(edges.begin(), edges.begin() + std::ptrdiff_t(keep), edges.end(),
                     [](const Edge &x, const Edge &y) { return x.magnitude > y.magnitude; });
    edges.resize(keep);

    // Each edge votes along its normal line (in metres, so that rings stay circles on rectangular pixels).
    const double scale1 = frame.pixel1, scale2 = frame.pixel2;
    std::vector<double> votes(b.rows * b.cols, 0.0);
    const double length = double(b.rows + b.cols);
    for (const Edge &e : edges) {
        // The gradient in metres is (g1 / s1, g2 / s2); the same direction counted in pixels divides once more.
        double d1 = e.g1 / (scale1 * scale1), d2 = e.g2 / (scale2 * scale2);
        // Scaled so that the larger component is 1, each step moves exactly one block along the
        // dominant axis and the line skips no row or column there.
        const double big = std::max(std::fabs(d1), std::fabs(d2));
        d1 /= big;
        d2 /= big;
        // Votes go both ways because the gradient points inward on one flank of a ring and outward
        // on the other. Starting three steps away keeps an edge from voting for its own
        // surroundings.
        for (double t = 3; t < length; t += 1)
            for (double sign : {-1.0, 1.0}) {
                const double r = e.row + sign * t * d1, c = e.col + sign * t * d2;
                if (r < 0 || c < 0 || r >= double(b.rows) || c >= double(b.cols))
                    continue;
                // Rounding can step past the grid: with 341 rows, 340.7 would become 341, hence
                // the clamp.
                const std::size_t i = std::min(std::size_t(r + 0.5), b.rows - 1);
                votes[i * b.cols + std::min(std::size_t(c + 0.5), b.cols - 1)] += 1;
            }
    }

    // The crossing: the best 5 x 5 block of votes, which must stand well above the typical vote.
    double best = -1, mean = 0;
    std::size_t bestR = 0, bestC = 0;
    for (double v : votes)
        mean += v;
    mean /= double(votes.size());
    for (std::size_t r = 2; r + 2 < b.rows; ++r)
        for (std::size_t c = 2; c + 2 < b.cols; ++c) {
            double s = 0;
            for (std::size_t i = r - 2; i <= r + 2; ++i)
                for (std::size_t j = c - 2; j <= c + 2; ++j)
                    s += votes[i * b.cols + j];
            if (s > best) {
                best = s;
                bestR = r;
                bestC = c;
            }
        }
    // The 25 cells together must hold more than four times their average share. With no votes at
    // all, 0 is not greater than 0, so the division by the sum below never meets zero.
    if (!(best > 25 * 4 * mean))
        return std::nullopt;
    double sum = 0, sumR = 0, sumC = 0;
    for (std::size_t i = bestR - 2; i <= bestR + 2; ++i)
        for (std::size_t j = bestC - 2; j <= bestC + 2; ++j) {
            const double v = votes[i * b.cols + j];
            sum += v;
            sumR += v * double(i);
            sumC += v * double(j);
        }
    // The vote-weighted mean places the centre more finely than one block. The halves convert
    // between block centres and pixel centres: at factor 6, block 100 covers pixels 600 to 605,
    // and 100.5 * 6 - 0.5 gives their middle, 602.5.
    const double f = double(factor);
    return std::array<double, 2>{(sumR / sum + 0.5) * f - 0.5, (sumC / sum + 0.5) * f - 0.5};
}

} // namespace ombrix::calib
