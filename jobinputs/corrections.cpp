#include "corrections.h"

#include <cstdio>
#include <vector>
#include <zlib.h>

namespace ombrix::jobinputs {

std::string maskChecksum(const NdArray &mask)
{
    if (mask.isEmpty())
        return "no mask";
    std::vector<Bytef> masked(mask.size());
    for (std::size_t k = 0; k < mask.size(); ++k)
        masked[k] = mask.valueAt(k) != 0;
    char text[80];
    std::snprintf(text, sizeof text, "crc32 %08lx of the mask as 0/1 bytes, row by row",
                  crc32(crc32(0, nullptr, 0), masked.data(), uInt(masked.size())));
    return text;
}

} // namespace ombrix::jobinputs
