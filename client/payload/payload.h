// Preparing job requests (files and masks into compressed payloads) and decoding results.
#pragma once

#include "result.h"

#include <string>

namespace ombrix::payload {

// Each rewrites one member of the parameter set in place, keeping its position, and never adds one.
void packPoni(Json &params);
void packSpline(Json &params);
void packMask(Json &params, const std::string &jobKind, const std::string &beamline);
// The mask read from `path` (a ".omsk" file or a detector image), corrected for the beamline and job kind,
// or nothing when none can be read from it (for any reason, running out of memory included).
std::optional<NdArray> readMask(const std::string &path, const std::string &jobKind, const std::string &beamline);
// The compressed bitwise mask read from `path`, or nothing when no mask can be read from it (for any
// reason, running out of memory included).
std::optional<std::string> getMask(const std::string &path, const std::string &jobKind, const std::string &beamline);
// The azimuth pair mirrored where the job's images are (request::azimuthMirrored).
void azimuth(Json &params, const std::string &jobKind, const std::string &beamline);
// All four, in the order a request needs them.
void prepareRequest(Json &params, const std::string &jobKind, const std::string &beamline);

// Decodes "data1d", "image", "pattern" and "frame" of a newer result. Never throws on what a server
// sends: undecodable payloads become NoArray, members of unexpected types are left alone.
Result unpackResponseArrays(Json state, const std::string &jobKind, const std::string &beamline);

} // namespace ombrix::payload
