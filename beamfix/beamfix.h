// beamfix: detector corrections per beamline and job kind, and the bitwise form of masks. No Qt.
//
// The only correction so far is the detector's orientation, looked up in one table (beamfix.cpp) by
// beamline tag ("TARQ", "Marvek") and job kind ("saxs", "waxs"). Every pair is the identity until a
// beamline reports that its detector is mounted otherwise; an unknown or empty beamline tag is the
// identity too.
#pragma once

#include "framekit.h"
#include "ndarray.h"

#include <string_view>

namespace beamfix {

// How a frame as the detector writes it must be turned to show the beamline's view: first transposed,
// then flipped. Together these give all eight orientations of a rectangle.
struct Orientation
{
    bool transpose = false;
    bool flipRows = false;    // reverse the order of the rows (upside down)
    bool flipColumns = false; // reverse the order of the columns (left to right)

    bool isIdentity() const { return !transpose && !flipRows && !flipColumns; }
    bool operator==(const Orientation &) const = default;
};

Orientation orientation(std::string_view beamline, std::string_view jobKind);
// A 2-D array turned as `o` says; other arrays, and the identity, give the array itself (sharing data).
ombrix::NdArray orient(const ombrix::NdArray &array, Orientation o);

// A frame corrected for the beamline and job kind.
ombrix::NdArray correctImage(std::string_view beamline, std::string_view jobKind, const ombrix::NdArray &image);
// A mask corrected like the frames it applies to; an image object gives an image object whose array is
// corrected (format and header unchanged).
ombrix::NdArray correctMask(std::string_view beamline, std::string_view jobKind, const ombrix::NdArray &mask);
framekit::Image correctMask(std::string_view beamline, std::string_view jobKind, framekit::Image mask);

// The mask as the integration server takes it: uint8, same shape, 1 where the mask is nonzero (masked,
// NaN included) and 0 elsewhere.
ombrix::NdArray np2bitwise_mask(const ombrix::NdArray &mask);

} // namespace beamfix
