// framekit: reading detector frames and masks of the formats a beamline meets, without Qt.
//
// Formats, chosen by the file name's extension (compared without regard to case), in the order of
// extensions(): EDF (".edf", and gzip-compressed ".edf.gz"), CBF as Pilatus detectors write it (".cbf",
// byte-offset compression), TIFF (".tif", ".tiff": 8 to 64-bit integers, 32 and 64-bit floats), Fit2D masks
// (".msk") and array masks (".npy", and ".npz" taking its "mask" member or its only member). HDF5 names
// (".h5", ".nxs", ..., or "FILE::/path[N]") give one frame of a stack (h5stack.h); they are not in
// extensions(), which lists the single-image formats.
//
// Every reader checks the sizes a file declares against the bytes it holds before it allocates: an
// uncompressed format never allocates more than a small multiple of the file's size, and a compressed
// one (".edf.gz", ".npz", compressed TIFF) never more than its data really inflates to, within 2 GiB.
#pragma once

#include "ndarray.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framekit {

// Header entries of a file in their order in the file: key and value as texts.
using Header = std::vector<std::pair<std::string, std::string>>;

// The value of the first entry named exactly `key`, else of the first whose name differs only in case (files
// from different writers spell "Monitor" or "ExposureTime" differently); nothing when there is none.
std::optional<std::string> headerValue(const Header &header, std::string_view key);

// One image (or mask) read from a file.
struct Image
{
    std::string format; // "EDF", "CBF", "TIFF", "Fit2D mask", "NPY", "NPZ"
    // The image with the element type the file stores, shape (rows, columns); nothing when the file
    // holds no image (only EdfImage gives that).
    std::optional<ombrix::NdArray> array;
    Header header;

    std::optional<std::string> headerValue(std::string_view key) const { return framekit::headerValue(header, key); }
};

// An image, or the reason in words a user can act on.
struct OpenResult
{
    std::optional<Image> image;
    std::string error;

    explicit operator bool() const { return image.has_value(); }
};

// The extensions openImage() reads, in a fixed order, each with its leading dot.
const std::vector<std::string> &extensions();

// Reads the first image of the file at `path`. Neither this nor openImageBytes() throws: running out
// of memory, like any other failure of a reader, is an error.
OpenResult openImage(const std::string &path);
// The same from bytes in memory; `fileName` chooses the format by its extension.
OpenResult openImageBytes(std::string_view bytes, std::string_view fileName);

// An EDF file given as bytes in memory: its first image, or no array when the bytes hold none or are
// not a readable EDF file. Never throws.
class EdfImage : public Image
{
public:
    explicit EdfImage(std::string_view bytes);
};

} // namespace framekit
