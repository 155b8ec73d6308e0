// Writing EDF files: the counterpart of the EDF reader, for programs that produce frames (the demo
// detector, normalised frames and cakes written beside the 1-D patterns). No Qt.
#pragma once

#include "framekit.h"

#include <string>

namespace framekit {

// A 2-D array as a one-image EDF file: a header block "{ ... }" padded with blanks to a multiple of 512 bytes,
// then the elements in little-endian row-major order. The writer sets the keys that describe the data
// (HeaderID, Image, ByteOrder, DataType, Dim_1, Dim_2, Size); `extra` adds further entries in its order, and
// extra entries named like one of those keys are left out. Characters that would end an entry or the header
// early ("{", "}", ";", "=" in a key, line breaks) are written as blanks. Bool arrays are written as bytes.
// An array that is not 2-D gives an empty text.
std::string toEdf(const ombrix::NdArray &image, const Header &extra = {});

// Writes toEdf() to `path`, replacing a file there. An empty text on success, else the reason.
std::string writeEdf(const std::string &path, const ombrix::NdArray &image, const Header &extra = {});

} // namespace framekit
