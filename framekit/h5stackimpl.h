// The inside of FrameStack, shared by its files: the datasets a stack reads and how each is decoded.
#pragma once

#include "bufferpool.h"
#include "h5chunk.h"
#include "h5handle.h"
#include "h5stack.h"

#include <memory>
#include <vector>

namespace framekit {

// One dataset of frames: a master's data file, or the whole stack.
struct StackSegment
{
    h5::Dataset set;
    std::string path;
    std::size_t frames = 0;
    bool frameIs2d = false;               // a dataset that holds one frame, without the frame axis
    std::optional<ChunkCodec> directCodec; // one frame per chunk, decoded here from the raw chunk
    bool swapBytes = false;               // the file's byte order is not this machine's (raw chunks only)
};

struct FrameStack::Impl
{
    std::string fileName;
    h5::File file;
    std::string layout;
    std::vector<std::string> masterLinks; // the master's data links, in order, also those not readable yet
    std::vector<StackSegment> segments;
    std::size_t rows = 0, cols = 0;
    ombrix::DType type = ombrix::DType::UInt32;
    ombrix::NdArray mask;
    DetectorInfo info;
    std::string pending;
    // The frames' memory, taken again once no array holds it (under the library lock).
    mutable BufferPool frameBuffers;
};

namespace h5stack {

// The element type of an HDF5 datatype that frames may have, or nothing.
std::optional<ombrix::DType> frameType(hid_t type);
// Reads what the detector says about itself (pixel mask of the frame shape, geometry, count time).
void readDetector(FrameStack::Impl &stack);

} // namespace h5stack

} // namespace framekit
