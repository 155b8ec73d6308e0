/*
 * Derives a digit count from a column's largest magnitude and the narrowest non-zero step between
 * neighbours.
 */
#include "axisdigits.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

int axisDigits(const std::vector<double> &x, int least)
{
    constexpr int kExact = 17;
    double largest = 0, narrowest = INFINITY;
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (!std::isfinite(x[k]))
            continue;
        largest = std::max(largest, std::abs(x[k]));
        if (k > 0 && std::isfinite(x[k - 1]) && x[k] != x[k - 1])
            narrowest = std::min(narrowest, std::abs(x[k] - x[k - 1]));
    }
    if (!(largest > 0) || !std::isfinite(narrowest))
        return std::clamp(least, 1, kExact);
    // d digits round a value of decimal exponent e to within half of 10^(e - d + 1).
    const double exponent = std::floor(std::log10(largest));
    // A largest value of 20.01 with a step of 1e-7 gives exponent 1 and ceil(2 + 10.7) = 13
    // digits.
    const double needed = std::ceil(exponent + 1.0 - std::log10(2e-4 * narrowest));
    // Capped before the cast, because a tiny step can underflow to 0 and make needed infinite.
    return std::clamp(static_cast<int>(std::min(needed, double(kExact))), std::clamp(least, 1, kExact), kExact);
}

} // namespace ombrix
