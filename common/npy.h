// Reading and writing the NPY array format (numpy's .npy files).
#pragma once

#include "ndarray.h"

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// The array as an NPY file: a version 1.0 header (padded to a multiple of 64 bytes, as numpy writes it)
// followed by the elements in row-major, little-endian order.
std::string toNpy(const NdArray &array);

// Reads NPY versions 1.0, 2.0 and 3.0 with either byte order and either memory order (Fortran-ordered
// data is copied into row-major order). Gives nothing, with the reason in `error` when asked, for
// anything else: a wrong magic, a damaged header, an element type outside DType (objects, strings,
// complex), or a data length that does not match the shape. The data length is checked before any
// array memory is allocated, so a hostile header cannot ask for more memory than the input holds.
std::optional<NdArray> fromNpy(std::string_view bytes, std::string *error = nullptr);

} // namespace ombrix
