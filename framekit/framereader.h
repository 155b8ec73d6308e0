// Frame files read one after another, as a run over a series reads them.
#pragma once

#include "bufferpool.h"
#include "framekit.h"

#include <string>

namespace framekit {

// Gives what openImage() gives. An EDF file's data is read from the file straight into memory that an earlier
// frame's array no longer holds, in place of being copied out of a mapping of the whole file into fresh memory:
// page faults cost more than the copy here. Anything unusual in a file (a header past the first 64 KiB, data
// cut short) goes the way of openImage(), which gives the reason. Not thread-safe: one reader at a time.
class FrameReader
{
public:
    OpenResult open(const std::string &path);

private:
    std::optional<Image> readEdf(const std::string &path);

    BufferPool m_pool;
    std::string m_head;
};

} // namespace framekit
