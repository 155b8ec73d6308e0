// The records a run keeps in its output folder beside the tables: the settings it ran with, the frames in
// the run's order, and each task's summary. A later run into the same folder resumes only under the same
// settings, and --merge reads the frame order from here.
#pragma once

#include "batch.h"
#include "options.h"

#include <optional>
#include <string>
#include <vector>

namespace ombrix::integrate::cli {

inline constexpr char kSettingsRecord[] = "ombrix-settings.conf";
inline constexpr char kFrameRecord[] = "ombrix-frames.txt";
inline constexpr char kSummaryPrefix[] = "ombrix-summary-";

// The frames of --files-from lists, then of the FRAME arguments, in order, each HDF5 stack given as its
// selected frames; an error names the list or input.
std::variant<std::vector<std::string>, std::string> collectFrames(const Options &o);

// The output path of a frame: -o, else its table (its name with ".dat", for a stack's frame the stack's name
// and the frame number) in --out-dir, else beside the frame: its table, or its stack's NeXus file.
std::string outputPath(const Options &o, const std::string &frame);

// Whether the frame is a row of its stack's NeXus file rather than a table of its own.
bool writesNexus(const Options &o, const std::string &frame);

// Makes the output folder ready: creates it, refuses two frames that would share a table and settings other
// than those of the tables already there (unless --force), then records the settings and the frame list.
// "" or the one-line reason.
std::string prepareOutputFolder(const Options &o, const std::vector<std::string> &frames);

// Writes the summary of this task beside the outputs; "" or the reason.
std::string recordSummary(const Options &o, const BatchSummary &summary, const Shard &shard);

} // namespace ombrix::integrate::cli
