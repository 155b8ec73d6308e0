// Stacks of detector frames in HDF5 files, read one frame at a time.
//
// Layouts found by themselves when a file is named alone:
// - a detector master file: /entry/data/data_NNNNNN, in the order of their numbers, each (usually an
//   external link to a data file) holding frames [n, rows, columns];
// - a NeXus file: the default NXdata (the root's and the entry's "default" attributes, then its "signal"),
//   else /entry/instrument/detector/data, else /entry/data/data (a detector data file on its own).
// "FILE.h5::/path" names the dataset (or an NXdata group) itself; "[N]" after it picks one frame.
// Integer frames of 8 to 64 bits and float32/float64 frames; uncompressed, deflate, LZ4 (filter 32004) and
// bitshuffle with LZ4 (filter 32008). Frames stored one per chunk with LZ4 or bitshuffle are decoded here
// from the raw chunk (no filter plugin needed); others go through the library's own reading.
#pragma once

#include "framekit.h"
#include "ndarray.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace framekit {

// A file name or address that the stack reader takes: "FILE::/path[N]" (any file name), or a name ending
// in ".h5", ".hdf5", ".hdf", ".nxs" or ".nx5" (compared without regard to case).
struct StackAddress
{
    std::string file;
    std::string dataset;              // empty: find the layout
    std::optional<std::size_t> frame; // one frame of the stack
};
bool isStackName(std::string_view name);
// The address's parts; nothing when `text` names no HDF5 file or its "::" part is malformed.
std::optional<StackAddress> parseStackAddress(std::string_view text);

// What the detector says about itself, in SI units (beam centre in pixels); each one when the file has it.
struct DetectorInfo
{
    std::optional<double> wavelength, distance;     // m
    std::optional<double> beamCentreX, beamCentreY; // pixels
    std::optional<double> pixelSizeX, pixelSizeY;   // m
    std::optional<double> countTime;                // s
};

class FrameStack
{
public:
    // Opens the stack of `address` (as parseStackAddress reads it; its frame index is ignored here).
    // Never throws.
    static std::variant<FrameStack, std::string> open(const std::string &address);

    FrameStack(FrameStack &&) noexcept;
    FrameStack &operator=(FrameStack &&) noexcept;
    ~FrameStack();

    std::size_t frameCount() const;
    std::size_t rows() const;
    std::size_t cols() const;
    ombrix::DType dtype() const;
    std::string layout() const;    // "master", "NeXus", "dataset"
    std::string dataPaths() const; // the datasets read, for messages and headers

    // Frame `index` (0-based), shape (rows, columns) and the stored element type. Never throws. Frames share
    // memory that the stack takes again for a later frame once no array holds it, so an array that is changed
    // in place is copied first (copy on write).
    std::variant<ombrix::NdArray, std::string> frame(std::size_t index) const;

    // Why later data files of a master are not part of the stack yet (missing, unreadable, frames of
    // another shape); empty when every linked file is in.
    const std::string &pending() const;
    // Looks again for frames a writer added since opening (grown datasets, new data files of a master).
    // Gives pending() afterwards.
    std::string refresh();

    // The detector's pixel mask (uint8, 1 = masked), empty when the file has none or it has another shape.
    const ombrix::NdArray &pixelMask() const;
    const DetectorInfo &detectorInfo() const;
    // The detector's description as header entries (layout, datasets, frames, shape and the DetectorInfo).
    Header header() const;

    struct Impl;

private:
    explicit FrameStack(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The value an integer detector writes into a saturated pixel or a gap: all bits set (the type's maximum,
// or -1 for signed types). Nothing for float types.
std::optional<double> saturationValue(ombrix::DType type);

// Where an integer frame holds the saturation value at a pixel that `mask` (empty, or nonzero = masked)
// leaves in, a float64 copy with NaN there, so that integration leaves these pixels out; nothing when the
// frame can be integrated as it is.
std::optional<ombrix::NdArray> blankSaturated(const ombrix::NdArray &frame, const ombrix::NdArray &mask);

// The name a stack's outputs are made from: the file's name without its extension and without the "_master" of
// a detector's master file.
std::string stackName(std::string_view file);

// The first frame, or frame [N], of a stack as an Image (format "HDF5"); openImage() comes here.
OpenResult openStackFrame(const std::string &address);

} // namespace framekit
