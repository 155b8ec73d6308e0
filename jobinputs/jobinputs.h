// What a job reads besides its frames, by one set of rules for every caller: the client preparing a request,
// the server checking one and ombrix-integrate. Each caller reads the bytes its own way (the server within
// its limits); what the bytes mean is decided here.
#pragma once

#include "maskfile.h"
#include "ndarray.h"

#include <string>
#include <string_view>

namespace ombrix::jobinputs {

// A mask as its file stores it. The mask editor's ".omsk" files store it as the beamline shows the frame
// (beside that corrected frame); any other image stores it as the detector writes frames.
struct StoredMask
{
    NdArray array;
    bool oriented = false;
};

// The mask in a file's bytes; `name` gives the format by its suffix: a ".omsk" file's mask, else the first
// image of any format framekit reads (NPY, NPZ, Fit2D, EDF, CBF, TIFF, compressed ones included). Only 2-D
// arrays are masks. Never throws.
ReadResult<StoredMask> maskFromBytes(std::string_view bytes, const std::string &name);
// The same from the file at `path`.
ReadResult<StoredMask> maskFromFile(const std::string &path);

// The one orientation rule: the mask turned as the frames of `jobKind` on `beamline` are, unless the file
// stored it that way already.
NdArray maskForJob(const StoredMask &mask, std::string_view jobKind, std::string_view beamline);

// The one rule for a relative spline path that a geometry file names: taken from the geometry file's folder.
// A geometry sent as text has no folder (`poniPath` empty): its relative spline path is taken from the data
// folder. Absolute paths are kept.
std::string splinePath(const std::string &splineFile, const std::string &poniPath, const std::string &dataFolder);

} // namespace ombrix::jobinputs
