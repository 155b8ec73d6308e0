// What the server needs beyond the wire: bind address, splitting method, per-detector and per-beamline tables,
// and the timings of the folder watcher. The configuration file is parsed into this by the server program.
#pragma once

#include "default.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ombrix::jobs {

enum class SplitMethod
{
    None, // each pixel into the bin of its centre
    BBox  // each pixel spread over the bins its radial box covers (pyFAI's default)
};

// Header keys of one beamline's frames, each list tried in order; the first key present with a number wins.
struct BeamlineKeys
{
    std::vector<std::string> monitor;      // incoming flux, the "Monitor" normalisation
    std::vector<std::string> transmission; // sample transmission, for SAXS
    // When no transmission key is present: T = diode / monitor, with the diode read from these keys.
    std::vector<std::string> diode;
};

// The server's own settings; every member has a usable default.
struct ServerConfig
{
    std::string listenAddress = "127.0.0.1";
    int port = DEFAULT_PORT;
    SplitMethod split = SplitMethod::BBox;
    // Normal-incidence transmission t0 of the detector's screen, per detector tag ("Frelon"), for the
    // incidence correction; a detector without an entry skips that correction with a warning.
    std::map<std::string, double> incidenceT0;
    // Header keys per beamline tag ("TARQ", "Marvek"); an unknown tag uses the "default" entry when present.
    std::map<std::string, BeamlineKeys> beamlines = defaultBeamlines();

    // The extension (without its dot) of the outputs of a request that names none: a text table per frame,
    // or NeXus files for "h5"/"nxs".
    std::string outputExtension = "dat";

    // The folder watcher: how often it looks, and how long a file's size must stay the same before it is read.
    std::chrono::milliseconds pollInterval{20};
    std::chrono::milliseconds stableFor{100};
    // A frame that still cannot be read after its file has not changed for this long is skipped as damaged.
    std::chrono::milliseconds giveUpAfter{3000};
    // The multicolumn table is rewritten at most this often (and once more when a job stops).
    std::chrono::milliseconds multicolumnInterval{1000};
    // Frames per multicolumn table; further frames go to a new table with a numbered name, so long runs stay
    // bounded in memory and in the time a rewrite takes.
    std::size_t multicolumnMaxColumns = 500;
    // Job errors and warnings kept for connections that have not fetched them yet.
    std::size_t maxEvents = 1000;

    // Limits on what a request may make a job hold or read.
    // Memory per job, as estimated when a request is checked and at its first frame.
    std::size_t jobMemoryBytes = std::size_t(4096) << 20;
    // Background, dark sample and dark background files per request, each list.
    std::size_t maxFilesPerList = 1000;
    // A geometry or spline text, inflated from a payload or read from a file.
    std::size_t maxTextBytes = std::size_t(8) << 20;
    // Frames, masks and correction images on the server's disk.
    std::size_t maxFrameBytes = std::size_t(1024) << 20;
    // When not empty: the only folders (absolute, canonical) whose files requests may name.
    std::vector<std::string> dataRoots;

    static std::map<std::string, BeamlineKeys> defaultBeamlines();
};

} // namespace ombrix::jobs
