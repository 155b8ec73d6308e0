// The per-pixel inputs of a job besides its frames, as every caller describes and computes them.
#pragma once

#include "ndarray.h"

#include <string>

namespace ombrix::jobinputs {

// What identifies a mask in the outputs' process notes: a CRC-32 of it as 0/1 bytes, row by row, or
// "no mask".
std::string maskChecksum(const NdArray &mask);

} // namespace ombrix::jobinputs
