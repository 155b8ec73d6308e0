// The command line of ombrix-integrate, parsed into settings without touching any file.
#pragma once

#include "framelist.h"
#include "integrator.h"

#include <optional>
#include <string>
#include <vector>

namespace ombrix::integrate::cli {

struct Options
{
    std::string poni, mask, flat, out, outDir;
    std::vector<std::string> darks;
    std::vector<std::string> frames;    // as given: files, folders, glob patterns
    std::vector<std::string> filesFrom; // lists of frames, read before `frames`
    IntegrationSettings settings;       // bbox, q, solid angle on, no polarisation unless asked
    std::optional<Shard> shard;         // none: the Slurm array's, else all frames
    bool force = false;                 // redo frames whose output exists
    // The frames taken from each HDF5 stack: [firstFrame, endFrame), counted from 0 (--frames A:B).
    std::size_t firstFrame = 0;
    std::optional<std::size_t> endFrame;
    bool merge = false; // --merge: `frames` are output folders of a run, `out` the NeXus file to make
};

// The options, or one line naming the option that is wrong and why.
struct Parsed
{
    std::optional<Options> options;
    std::string error;
    bool help = false;
};

Parsed parseArguments(const std::vector<std::string> &args);

extern const char kUsage[];

} // namespace ombrix::integrate::cli
