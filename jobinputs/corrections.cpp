/*
 * Condenses per-pixel inputs: a mask into a short text that identifies it, and a run of correction
 * frames into one float64 mean. The mean builds up through repeated add calls, and the first
 * accepted frame fixes the shape for the rest.
 */
#include "corrections.h"

#include <cstdio>
#include <vector>

#include <zlib.h>

namespace ombrix::jobinputs {

std::string maskChecksum(const NdArray &mask)
{
    if (mask.isEmpty())
        return "no mask";
    // Any nonzero value becomes 1, so masks of different element types or values that cover the
    // same pixels get the same text: 0, 5, 1 gives bytes 0, 1, 1.
    std::vector<Bytef> masked(mask.size());
    for (std::size_t k = 0; k < mask.size(); ++k)
        masked[k] = mask.valueAt(k) != 0;
    char text[80];
    std::snprintf(text, sizeof text, "crc32 %08lx of the mask as 0/1 bytes, row by row",
                  crc32(crc32(0, nullptr, 0), masked.data(), uInt(masked.size())));
    return text;
}

bool FrameMean::add(const NdArray &frame)
{
    if (frame.ndim() != 2 || (m_count && (frame.dim(0) != m_rows || frame.dim(1) != m_cols)))
        return false;
    // A zero count marks the first frame, which sizes the sum that later frames are added into.
    if (!m_count) {
        m_rows = frame.dim(0);
        m_cols = frame.dim(1);
        m_sum.assign(frame.size(), 0.0);
    }
    dispatchDType(frame.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *p = frame.data<T>();
        for (std::size_t i = 0; i < m_sum.size(); ++i)
            m_sum[i] += double(p[i]);
    });
    ++m_count;
    return true;
}

NdArray FrameMean::mean() const
{
    if (!m_count)
        return {};
    std::vector<double> mean = m_sum;
    for (double &v : mean)
        v /= double(m_count);
    return NdArray::fromValues<double>({m_rows, m_cols}, mean);
}

} // namespace ombrix::jobinputs
