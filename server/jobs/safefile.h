// Reading the files a request names without trusting them: nothing blocks on a FIFO or a device, nothing
// is mapped (a file truncated while read gives an error, not a signal), and sizes are bounded before
// anything is allocated. Error texts name the file and the problem, never its content.
#pragma once

#include "framekit.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ombrix::jobs {

struct FileBytes
{
    std::optional<std::string> bytes;
    std::string error;    // why there are no bytes, for "cannot be read (...)"
    bool missing = false; // nothing exists at the path
};

// The whole content of the regular file at `path`, at most `maxBytes`. Opened without blocking (a FIFO
// or device is refused before any read); a size that changes while reading is an error.
FileBytes readRegularFile(const std::string &path, std::size_t maxBytes);

// A frame (or mask, or correction image) read as above and decoded by framekit from memory.
framekit::OpenResult openFrame(const std::string &path, std::size_t maxBytes);

// A value from a request or a file for an error text: long values are cut, so that a hostile request
// cannot make its errors large, and control characters are escaped.
std::string quoted(const std::string &value);

// A file name for a "#" header line: line breaks, tabs, backslashes and other control characters
// escaped as \n, \r, \t, \\ and \xHH, so a header stays one line whatever a frame is called.
std::string escapedName(const std::string &name);

// An error text from a parser of file content with every "..." quotation taken out: the user knows their
// own file, and a client must not learn what a file it cannot integrate holds.
std::string withoutQuotations(const std::string &text);

} // namespace ombrix::jobs
