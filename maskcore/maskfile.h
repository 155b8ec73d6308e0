// The ".omsk" mask file: one mask with everything needed to edit it again.
//
// A zip archive in numpy's NPZ layout, so that numpy reads it without pickle
// (np.load(path)["mask"]): "record.json" holds {"roi": [...], "less": n or null, "more": n or null} and,
// when used, "operations" (["invert", "grow", "shrink", ...] in order) and "poni" (the text of the
// geometry that rings are drawn in); "mask.npy" the int8 mask, "frame.npy" the frame in its own element
// type, and "base.npy", when there is one, the int8 base mask under the shapes. Members are deflated at
// a fast level, or stored where that does not pay (a frame of noise); numpy reads either.
#pragma once

#include "ndarray.h"
#include "wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// The extension of mask files, compared case-sensitively.
inline constexpr char MASK_EXT[] = ".omsk";

struct MaskRecord
{
    Json roi = Json::array(); // shape states (JSON objects) in the editor's order
    std::optional<std::int64_t> less, more;
    NdArray mask;                        // 2-D int8, 1 for a masked pixel
    NdArray frame;                       // 2-D, any element type, the mask's shape
    std::vector<std::string> operations; // whole-mask operations by name, in order
    std::optional<NdArray> base;         // 2-D int8 of the frame's shape, nonzero = masked
    std::string poni;                    // PONI text of the rings' geometry; empty for none
};

// The whole-mask operations a file may name.
inline constexpr const char *MASK_OPERATIONS[] = {"invert", "grow", "shrink"};

// A value read from a file, or the reason it could not be read.
template <class T> struct ReadResult
{
    std::optional<T> value;
    std::string error;

    explicit operator bool() const { return value.has_value(); }
};

// Writes the record to `path`, replacing any file there; the reason on failure, nothing on success.
std::optional<std::string> writeMaskFile(const std::string &path, const MaskRecord &record);
// The whole record, after checking that all five entries exist with their kinds. The readers never
// throw: a file that cannot be read, for whatever reason, gives the reason.
ReadResult<MaskRecord> readMaskFile(const std::string &path);
// Only "mask", after the same checks; the frame is checked from its header without being inflated, so
// that a large frame costs nothing when only the mask is wanted.
ReadResult<NdArray> readMaskArray(const std::string &path);
// The same from a whole file held in memory.
ReadResult<NdArray> readMaskArrayBytes(std::string_view bytes);

} // namespace ombrix
