#include "coverage.h"

#include "integrator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::raster {

namespace {

// The first-axis indices [first, last) whose pixel centres can lie between lo and hi, clipped to the image.
struct IndexRange
{
    std::size_t first = 0;
    std::size_t last = 0;
};

IndexRange indexRange(double lo, double hi, std::size_t extent)
{
    if (!(lo <= hi)) // also rejects NaN
        return {};
    const double first = std::max(0.0, std::floor(lo - 0.5));
    const double last = std::min(static_cast<double>(extent), std::ceil(hi + 0.5));
    if (!(first < last))
        return {};
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

double centre(std::size_t index)
{
    return static_cast<double>(index) + 0.5;
}

void polygonSpans(const Polygon &polygon, std::size_t rows, std::size_t cols, const SpanSink &span)
{
    const auto &v = polygon.vertices;
    if (v.size() < 3)
        return;
    double xMin = std::numeric_limits<double>::infinity();
    double xMax = -xMin;
    for (const Point &p : v) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        xMin = std::min(xMin, p.x);
        xMax = std::max(xMax, p.x);
    }
    const IndexRange columns = indexRange(xMin, xMax, rows);
    std::vector<double> crossings;
    const double last = static_cast<double>(cols);
    for (std::size_t i = columns.first; i < columns.last; ++i) {
        const double x = centre(i);
        crossings.clear();
        // The same crossing test and arithmetic as contains(), so that both always agree.
        for (std::size_t k = 0, n = v.size(); k < n; ++k) {
            const Point a = v[k];
            const Point b = v[(k + 1) % n];
            if ((a.x <= x) != (b.x <= x))
                crossings.push_back(a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x));
        }
        // Only coordinates near the limits of double can overflow into NaN here; such a column has no
        // defined inside, so it stays uncovered rather than feeding NaN to the sort.
        if (std::any_of(crossings.begin(), crossings.end(), [](double y) { return std::isnan(y); }))
            continue;
        std::sort(crossings.begin(), crossings.end());
        // Even-odd: pixel j is inside [y0, y1) when y0 <= j + 0.5 < y1.
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const double j0 = std::clamp(std::ceil(crossings[k] - 0.5), 0.0, last);
            const double j1 = std::clamp(std::ceil(crossings[k + 1] - 0.5), 0.0, last);
            if (j0 < j1)
                span(i, static_cast<std::size_t>(j0), static_cast<std::size_t>(j1));
        }
    }
}

void ellipseSpans(const Ellipse &ellipse, std::size_t rows, std::size_t cols, const SpanSink &span)
{
    const double a = ellipse.width / 2;
    const double b = ellipse.height / 2;
    if (!(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(ellipse.angle) ||
        !std::isfinite(ellipse.pos.x) || !std::isfinite(ellipse.pos.y))
        return;
    const Turn t = turnOf(ellipse.angle);
    const Point c = toImage(ellipse, {a, b});
    // Points (c.x + dx, c.y + dy) inside satisfy p dy^2 + q dy + r < 0, with q and r depending on dx.
    const double ia2 = 1 / (a * a), ib2 = 1 / (b * b);
    const double p = t.sin * t.sin * ia2 + t.cos * t.cos * ib2;
    const double qPerDx = 2 * t.cos * t.sin * (ia2 - ib2);
    const double rPerDx2 = t.cos * t.cos * ia2 + t.sin * t.sin * ib2;
    const double halfWidth = std::sqrt(a * a * t.cos * t.cos + b * b * t.sin * t.sin);
    const IndexRange columns = indexRange(c.x - halfWidth, c.x + halfWidth, rows);
    if (columns.first == columns.last || cols == 0)
        return;

    const auto inside = [&](std::size_t i, std::size_t j) { return contains(ellipse, {centre(i), centre(j)}); };
    const double lastIndex = static_cast<double>(cols - 1);
    for (std::size_t i = columns.first; i < columns.last; ++i) {
        const double dx = centre(i) - c.x;
        const double q = qPerDx * dx;
        const double disc = q * q - 4 * p * (rPerDx2 * dx * dx - 1);
        const double mid = c.y - q / (2 * p);
        const double half = disc > 0 ? std::sqrt(disc) / (2 * p) : 0;
        // The solved run is only a first guess: its ends are settled by the inside test itself, so that
        // rounding in the solution never decides a pixel differently from contains().
        const double guess0 = std::clamp(std::ceil(mid - half - 0.5), 0.0, lastIndex);
        const double guess1 = std::clamp(std::floor(mid + half - 0.5), 0.0, lastIndex);
        std::size_t j0 = static_cast<std::size_t>(guess0);
        std::size_t j1 = static_cast<std::size_t>(guess1) + 1;
        if (j0 >= j1) {
            const auto nearest = static_cast<std::size_t>(std::clamp(std::floor(mid), 0.0, lastIndex));
            j0 = nearest;
            j1 = nearest + 1;
        }
        while (j0 < j1 && !inside(i, j0))
            ++j0;
        while (j1 > j0 && !inside(i, j1 - 1))
            --j1;
        if (j0 == j1)
            continue;
        while (j0 > 0 && inside(i, j0 - 1))
            --j0;
        while (j1 < cols && inside(i, j1))
            ++j1;
        span(i, j0, j1);
    }
}

bool overlaps(double low, double high, const Range &range)
{
    return low <= range.high && high >= range.low;
}

// Per row, blocks whose values cannot reach the radial range are skipped whole; the others are tested
// pixel by pixel, the azimuth only where the radial test passes.
void ringSpans(const Ring &ring, std::size_t rows, std::size_t cols, const SpanSink &span, const ScatteringMaps *maps)
{
    if ((!ring.radial && !ring.chi) || !maps || maps->rows() != rows || maps->cols() != cols ||
        ring.unit == Axis::ChiDeg)
        return;
    const AxisMap *radial = ring.radial ? maps->map(ring.unit) : nullptr;
    const AxisMap *chi = ring.chi ? maps->map(Axis::ChiDeg) : nullptr;
    if ((ring.radial && !radial) || (ring.chi && !chi))
        return;
    const std::size_t blocks = maps->blocksPerRow();
    for (std::size_t i = 0; i < rows; ++i) {
        std::size_t runStart = 0;
        bool inRun = false;
        const auto flush = [&](std::size_t j) {
            if (inRun)
                span(i, runStart, j);
            inRun = false;
        };
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t j0 = b * AxisMap::kBlock, j1 = std::min(cols, j0 + AxisMap::kBlock);
            if (radial &&
                !overlaps(radial->blockLow[i * blocks + b], radial->blockHigh[i * blocks + b], *ring.radial)) {
                flush(j0);
                continue;
            }
            for (std::size_t j = j0; j < j1; ++j) {
                const std::size_t k = i * cols + j;
                bool in = true;
                if (radial) {
                    const double v = radial->values[k];
                    in = v >= ring.radial->low && v <= ring.radial->high;
                }
                if (in && chi)
                    in = std::isfinite(chi->values[k]) &&
                         integrate::onArc({ring.chi->low, ring.chi->high}, chi->values[k]);
                if (in && !inRun) {
                    runStart = j;
                    inRun = true;
                } else if (!in) {
                    flush(j);
                }
            }
        }
        flush(cols);
    }
}

} // namespace

void forEachSpan(const Geometry &shape, std::size_t rows, std::size_t cols, const SpanSink &span,
                 const ScatteringMaps *maps)
{
    if (const auto *polygon = std::get_if<Polygon>(&shape))
        polygonSpans(*polygon, rows, cols, span);
    else if (const auto *ellipse = std::get_if<Ellipse>(&shape))
        ellipseSpans(*ellipse, rows, cols, span);
    else if (const auto *rectangle = std::get_if<Rectangle>(&shape))
        polygonSpans(cornersOf(*rectangle), rows, cols, span);
    else
        ringSpans(std::get<Ring>(shape), rows, cols, span, maps);
}

} // namespace ombrix::raster
