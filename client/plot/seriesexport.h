// A series of the history as a file: a multicolumn text table (the radial axis, then one intensity column per
// pattern, oldest first; the header names each column's file, so that the table stands on its own), or a
// NeXus file (NXdata: I[frame, bin] with its uncertainties, the radial axis, and per row the frame number and
// the file it came from).
#pragma once

#include "history.h"

#include <ostream>

namespace ombrix::plot {

// `radialTitle` heads the first column ("q (nm⁻¹)"); file names lose line breaks so that each header stays
// one comment line.
void writeSeriesTable(const HistorySeries &series, const std::string &radialTitle, std::ostream &out);

// Writes the NeXus file at `path`; `unitsTag` is the job's ("t", "q", "a"; anything else names the axis "x"
// without units). The empty text, or why the file could not be written.
std::string writeSeriesNexus(const HistorySeries &series, const std::string &unitsTag, const std::string &path);

} // namespace ombrix::plot
