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
