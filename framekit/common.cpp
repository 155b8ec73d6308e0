// Helpers shared by the format readers.
#include "byteorder.h"
#include "imagereaders.h"
#include "textutil.h"

#include <algorithm>

namespace framekit::detail {

// Works in place: 01 02 03 04 becomes 04 03 02 01.
void swapBytes(void *data, std::size_t count, std::size_t elementSize)
{
    if (elementSize < 2)
        return;
    auto *p = static_cast<unsigned char *>(data);
    for (std::size_t i = 0; i < count; ++i, p += elementSize)
        std::reverse(p, p + elementSize);
}

std::optional<std::size_t> imageBytes(std::uint64_t rows, std::uint64_t cols, std::size_t elementSize)
{
    // Zero is a valid answer here, not a failure, so a caller that refuses empty images must test
    // for them itself. Returning early also keeps `cols` from being a zero divisor below.
    if (rows == 0 || cols == 0)
        return std::size_t(0);
    // Dividing the limit keeps the test from overflowing, and passing it bounds the product below.
    const std::uint64_t limit = kMaxImageBytes / elementSize;
    if (cols > limit || rows > limit / cols)
        return std::nullopt;
    return static_cast<std::size_t>(rows * cols * elementSize);
}

std::optional<std::uint64_t> parseCount(std::string_view text)
{
    return ombrix::text::toNumber<std::uint64_t>(trimmed(text));
}

} // namespace framekit::detail
