// A series of the history as a multicolumn text table: the radial axis, then one intensity column per
// pattern, oldest first. The header names each column's file, so that the table stands on its own.
#pragma once

#include "history.h"

#include <ostream>

namespace ombrix::plot {

// `radialTitle` heads the first column ("q (nm⁻¹)"); file names lose line breaks so that each header stays
// one comment line.
void writeSeriesTable(const HistorySeries &series, const std::string &radialTitle, std::ostream &out);

} // namespace ombrix::plot
