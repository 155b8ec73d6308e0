// Reading and writing the NPY array format (numpy's .npy files).
#pragma once

#include "ndarray.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// The array as an NPY file: a version 1.0 header (padded to a multiple of 64 bytes, as numpy writes it)
// followed by the elements in row-major, little-endian order.
std::string toNpy(const NdArray &array);
// The header of toNpy() alone: on a little-endian machine the array's own bytes complete the file.
std::string npyHeader(const NdArray &array);

// Reads NPY versions 1.0, 2.0 and 3.0 with either byte order and either memory order (Fortran-ordered
// data is copied into row-major order). Gives nothing, with the reason in `error` when asked, for
// anything else: a wrong magic, a damaged header, an element type outside DType (objects, strings,
// complex), a shape too large for any array, or fewer data bytes than the shape needs. Bytes after the
// data are ignored, as numpy ignores them. The data length is checked before any array memory is
// allocated, so a hostile header cannot ask for more memory than the input holds. Never throws.
std::optional<NdArray> fromNpy(std::string_view bytes, std::string *error = nullptr);

// What an NPY header declares: enough to size a buffer for the whole file before its data is read.
struct NpyHeader
{
    DType type = DType::Float64;
    NdArray::Shape shape;      // the array's shape (not reversed for Fortran order)
    bool fortranOrder = false; // elements stored in column-major order
    bool swapBytes = false;    // stored in the other byte order than this machine's
    std::size_t dataOffset = 0;
    std::size_t dataBytes = 0;
};

// Reads the header at the start of `bytes`, which need not hold any of the element data. Gives nothing
// for what fromNpy refuses on its header alone; when `bytes` merely ends before the header does,
// `needed` is set to a length that would hold it (and to 0 in every other case).
std::optional<NpyHeader> readNpyHeader(std::string_view bytes, std::size_t *needed = nullptr,
                                       std::string *error = nullptr);

// fromNpy() of a whole file held in `file` (`size` bytes). The array keeps that buffer as its storage
// instead of copying the elements when they are stored in row-major order and aligned, which spares a
// detector-sized copy into fresh memory.
std::optional<NdArray> adoptNpy(std::shared_ptr<std::byte[]> file, std::size_t size, std::string *error = nullptr);

} // namespace ombrix
