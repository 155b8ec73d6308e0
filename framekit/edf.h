// Locating the first image of an EDF file: shared by the plain reader and the gzip reader, which must
// learn from the header how much of the stream to inflate.
#pragma once

#include "framekit.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace framekit::detail {

struct EdfScan
{
    enum class Status
    {
        Image,    // the first image block and all its data are in the bytes
        NoImage,  // the bytes end after complete blocks none of which holds an image
        NeedMore, // the bytes end inside a header or inside the data of the first image
        Error,
    };
    Status status = Status::Error;
    std::string error;
    std::size_t needed = 0; // NeedMore: the bytes must be at least this long; 0 when a header is still
                            // open, so that how much more is needed is not known yet
    // The first image block: with status Image, and with NeedMore when the bytes end inside its data (rows is 0
    // otherwise), so that a reader of a file's beginning learns where the data lies.
    Header header;
    ombrix::DType type = ombrix::DType::UInt16;
    bool bigEndian = false;
    std::size_t rows = 0, cols = 0;
    std::size_t dataOffset = 0;
};

EdfScan scanEdf(std::string_view bytes);
// The image that scanEdf found (status Image) as an Image object.
Image edfImage(const EdfScan &scan, std::string_view bytes);

} // namespace framekit::detail
