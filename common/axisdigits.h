// How precisely a text table prints its x column. Nine or ten digits hide the difference between neighbouring
// bins once bins are narrow against their position (100,000 bins over 20..20.01 degrees), so the digits follow
// the narrowest spacing of the column.
#pragma once

#include <vector>

namespace ombrix {

// Significant digits that print every value of `x` within 1e-4 of the narrowest spacing between neighbours: at
// least `least`, at most 17 (which gives every double exactly). Non-finite values are ignored.
int axisDigits(const std::vector<double> &x, int least);

} // namespace ombrix
