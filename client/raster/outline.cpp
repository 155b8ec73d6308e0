/*
 * Turns a shape's coverage into line segments in two steps: the spans of forEachSpan are gathered
 * per row, then each row is compared with the one before it. Where just one of the two is covered,
 * an edge runs along y; the ends of each run give the edges along x.
 */
#include "outline.h"

#include <algorithm>
#include <utility>

namespace ombrix::raster {

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The runs of y covered by exactly one of two rows, as segments at x.
void differenceAt(double x, const Spans &a, const Spans &b, std::vector<Segment> &out)
{
    std::vector<std::pair<std::size_t, int>> edges; // position, change of the count of rows covering
    for (const Spans *spans : {&a, &b})
        for (auto [j0, j1] : *spans) {
            edges.emplace_back(j0, 1);
            edges.emplace_back(j1, -1);
        }
    // Rows [2, 6) and [4, 8) give depths 1, 2, 1, 0 at 2, 4, 6, 8, hence segments 2-4 and 6-8;
    // identical rows go from 0 to 2 and back and give none.
    std::sort(edges.begin(), edges.end());
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t k = 0; k < edges.size();) {
        const std::size_t at = edges[k].first;
        const bool wasOdd = depth == 1;
        // Takes all changes at one position together, so a run ending where another starts leaves
        // no false edge.
        while (k < edges.size() && edges[k].first == at)
            depth += edges[k++].second;
        const bool isOdd = depth == 1;
        if (!wasOdd && isOdd)
            start = at;
        else if (wasOdd && !isOdd && at > start)
            out.push_back({{x, static_cast<double>(start)}, {x, static_cast<double>(at)}});
    }
}

} // namespace

std::vector<Segment> coverageOutline(const Geometry &shape, std::size_t rows, std::size_t cols,
                                     const ScatteringMaps *maps)
{
    std::vector<Spans> covered(rows);
    forEachSpan(
        shape, rows, cols,
        [&](std::size_t i, std::size_t j0, std::size_t j1) {
            Spans &row = covered[i];
            // Relies on spans arriving in increasing j; unmerged, the shared end would be drawn as
            // an edge between two covered pixels.
            if (!row.empty() && row.back().second == j0)
                row.back().second = j1; // runs that touch are one run
            else
                row.emplace_back(j0, j1);
        },
        maps);
    std::vector<Segment> out;
    const Spans none;
    // One more boundary than rows: the first and last compare with an empty row, which closes the
    // outline at the image's border.
    for (std::size_t i = 0; i <= rows; ++i) {
        const double x = static_cast<double>(i);
        differenceAt(x, i > 0 ? covered[i - 1] : none, i < rows ? covered[i] : none, out);
        if (i < rows)
            for (auto [j0, j1] : covered[i])
                for (std::size_t y : {j0, j1})
                    out.push_back({{x, static_cast<double>(y)}, {x + 1, static_cast<double>(y)}});
    }
    return out;
}

} // namespace ombrix::raster
