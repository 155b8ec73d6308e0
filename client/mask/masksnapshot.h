// Everything a mask is made from, as the mask document holds it and each undo step keeps it.
#pragma once

#include "maskops.h"
#include "ndarray.h"
#include "wire.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framekit {
class FrameStack;
}

namespace ombrix::mask {

// Arrays are shared, not copied: a snapshot of a 16M-pixel frame costs no more than its record.
struct MaskSnapshot
{
    Json shapes = Json::array(); // saved shape states, in list order
    std::string lessText, moreText;
    bool lessTicked = false, moreTicked = false;
    std::vector<raster::MaskOperation> operations;
    std::optional<NdArray> base; // int8, 1 = masked, the frame's shape
    std::string baseName;        // the files it was made from, ", " between them
    std::optional<NdArray> frame;
    std::string frameName; // what the frame was opened from; empty without a frame
    std::string poni;      // the rings' geometry
    std::string poniName;
    // The HDF5 stack the frame comes from, and its index there (-1: not from a stack).
    std::shared_ptr<const framekit::FrameStack> stack;
    std::string stackPath;
    int stackFrame = -1;

    // Arrays are the same when they share their elements (a snapshot copied from another), so that a frame
    // opened again counts as a change.
    bool operator==(const MaskSnapshot &other) const;
};

} // namespace ombrix::mask
