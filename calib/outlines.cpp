/*
 * Walks each requested 2θ around the full azimuth in quarter-degree steps, scales the points from
 * the detector plane to pixel units and gathers them into polylines, ending a line wherever the
 * orientation yields no point.
 */
#include "outlines.h"

#include "geometry.h"

#include <cmath>
#include <numbers>

namespace ombrix::calib {

std::vector<std::vector<std::array<double, 2>>> ringOutlines(const integrate::Geometry &geometry,
                                                             const std::vector<double> &twoTheta, std::size_t rows,
                                                             std::size_t cols, double pixel1, double pixel2)
{
    const integrate::Orientation orientation(geometry);
    const double width = double(cols), height = double(rows);
    std::vector<std::vector<std::array<double, 2>>> lines;
    constexpr int kSteps = 1440;
    for (double tth : twoTheta) {
        std::vector<std::array<double, 2>> line;
        bool crosses = false;
        // Step kSteps lands on the first azimuth again, a full turn later, so an uncut ring closes
        // on itself.
        for (int i = 0; i <= kSteps; ++i) {
            const auto p = orientation.pointAt(tth, -std::numbers::pi + i * 2 * std::numbers::pi / kSteps);
            if (!p) {
                if (line.size() > 1)
                    lines.push_back(std::move(line));
                // The line may have been moved from just above; clearing gives it a known empty
                // state for the next piece.
                line.clear();
                continue;
            }
            const double along1 = (*p)[0] / pixel1, along2 = (*p)[1] / pixel2;
            crosses = crosses || (along1 >= 0 && along2 >= 0 && along1 <= height && along2 <= width);
            line.push_back({along1, along2});
        }
        if (line.size() > 1 && crosses)
            lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace ombrix::calib
