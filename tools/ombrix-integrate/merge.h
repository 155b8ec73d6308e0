// ombrix-integrate --merge: the tables of a run's output folders collected into one NeXus file, one row per
// frame in the order of each folder's frame list (by table name when a folder has none), with the run's
// settings and a summary of the frames done, skipped and failed.
#pragma once

#include "options.h"

namespace ombrix::integrate::cli {

// 0 when every frame has its row; 1 when a frame has no table (its row is NaN and the summary says why);
// 2 when nothing could be merged. Problems are reported on the standard error, one line each.
int runMerge(const Options &o);

} // namespace ombrix::integrate::cli
