// The demo detector's frames as a hybrid pixel detector writes them in HDF5: a master file NAME_master.h5
// with the pixel mask and one external link per data file, /entry/data/data_NNNNNN, and data files
// NAME_data_NNNNNN.h5 of up to N frames each in /entry/data/data [frames, rows, columns], int32, one
// bitshuffle+LZ4 chunk per frame (HDF5 filter 32008). Data files are written in single-writer/multiple-reader
// mode and flushed after each frame, so that a reader sees every complete frame while a file grows.
#pragma once

#include "ndarray.h"

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

namespace ombrix::demo {

// One frame's chunk as filter 32008 stores it: the frame's size in bytes (8 bytes, big-endian), the block
// size in bytes (4 bytes), then per block of 8192 bytes the LZ4 size (4 bytes) and the LZ4 data of the
// block's bits transposed (bit j of every element, then bit j + 1, ...); the elements that fill no group of
// 8 at the end follow as they are.
std::string bitshuffleLz4Chunk(const NdArray &frame);

class DetectorSeries
{
public:
    // Writes the master file `folder`/NAME_master.h5 for `frames` frames of rows x cols in data files of
    // `framesPerFile` frames, with `mask` (nonzero = masked) as the detector's pixel mask.
    static std::variant<DetectorSeries, std::string> create(const std::string &folder, const std::string &name,
                                                            const NdArray &mask, std::size_t frames,
                                                            std::size_t framesPerFile);
    DetectorSeries(DetectorSeries &&) noexcept;
    DetectorSeries &operator=(DetectorSeries &&) noexcept;
    ~DetectorSeries();

    // Appends an int32 frame of the series' shape to the current data file (starting the next one when
    // it is full). "" or why not.
    std::string append(const NdArray &frame);

    struct Impl;

private:
    explicit DetectorSeries(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace ombrix::demo
