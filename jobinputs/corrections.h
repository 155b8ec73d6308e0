// The per-pixel inputs of a job besides its frames, as every caller describes and computes them.
#pragma once

#include "ndarray.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ombrix::jobinputs {

// What identifies a mask in the outputs' process notes: a CRC-32 of it as 0/1 bytes, row by row, or
// "no mask".
std::string maskChecksum(const NdArray &mask);

// The mean of correction frames (darks, backgrounds, a flat) in float64, added one at a time as each caller
// reads them: the sum of each pixel over the frames, divided by their number at the end.
class FrameMean
{
public:
    // Adds a 2-D frame of any type; false, leaving the mean as it was, when it is not 2-D or its shape is not
    // the first frame's.
    bool add(const NdArray &frame);
    std::size_t count() const { return m_count; }
    std::size_t rows() const { return m_rows; }
    std::size_t cols() const { return m_cols; }
    // The mean of the frames added; empty before the first.
    NdArray mean() const;

private:
    std::vector<double> m_sum;
    std::size_t m_rows = 0, m_cols = 0, m_count = 0;
};

} // namespace ombrix::jobinputs
