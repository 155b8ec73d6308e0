// The mean of a list of correction frames (darks, backgrounds, a flood), read one at a time.
#pragma once

#include "ndarray.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::jobs {

// "R x C" for error texts.
std::string shapeText(std::size_t rows, std::size_t cols);

// The mean of the frames in `files` as float64, with the mean of their header values for `keys` lists.
struct MeanFrame
{
    NdArray mean;
    std::vector<std::optional<double>> headerMeans;
    std::string error;
};

// Reads each file (at most `maxBytes`) and adds it up; stops with kStopped when `cancelled` says so
// between two files, and with an error naming the file that cannot be read or differs in shape.
MeanFrame meanFrame(const std::vector<std::string> &files, const std::string &what,
                    const std::vector<std::vector<std::string>> &keys, std::size_t maxBytes,
                    const std::function<bool()> &cancelled);

} // namespace ombrix::jobs
