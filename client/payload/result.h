// A job state from the server together with the arrays decoded from its payloads.
#pragma once

#include "ndarray.h"
#include "wire.h"

#include <optional>
#include <variant>
#include <vector>

namespace ombrix {

// A payload that could not be decoded, or a frame that holds no image.
struct NoArray
{
    bool operator==(const NoArray &) const = default;
};

// "data1d" decoded: one entry per compressed array of the message (NoArray where one failed), or the
// transposed numeric table of a "pattern" (each row one column of the table; a 1-D array when the table
// had a single line or a single column), or NoArray for a pattern that could not be decoded (not
// compressed, not UTF-8, not a numeric table), which a plot must ignore like any malformed pattern.
using DecodedRows = std::vector<std::variant<NoArray, NdArray>>;
using Data1D = std::variant<NoArray, DecodedRows, NdArray>;
using DecodedImage = std::variant<NoArray, NdArray>;

struct Result
{
    // The job state as received. Members that were decoded keep their compressed form here; nobody
    // reads them after decoding.
    Json state;
    // Set whenever the state carries a "data1d" or a "pattern" that is not null or the empty text: decoded
    // rows for a list (an empty list gives no rows), NoArray for a member of another type or a pattern
    // that cannot be decoded. Unset when neither is there, so that a plot keeps its curve.
    std::optional<Data1D> data1d;
    // Set when the state carries an "image" or a "frame" that is not null or the empty text; NoArray when
    // it cannot be decoded or a frame holds no image. Unset otherwise, which means no image too.
    std::optional<DecodedImage> image;
};

} // namespace ombrix
