// Fit2D mask files: a 1024-byte header beginning with the words M, A, S, K (one per 32-bit word) and the
// two dimensions, then each row as 32-bit little-endian words of packed bits, bit 0 first; a set bit is
// a masked pixel.
#include "byteorder.h"
#include "imagereaders.h"

namespace framekit::detail {

namespace {

constexpr std::size_t kHeaderBytes = 1024;
constexpr std::string_view kMagic("M\0\0\0A\0\0\0S\0\0\0K\0\0\0", 16);

} // namespace

OpenResult readFit2dMask(std::string_view bytes)
{
    if (bytes.empty())
        return failure("the file is empty");
    if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic)
        return failure("not a Fit2D mask file: it does not begin with the Fit2D mask header");
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::int32_t cols = loadLittleEndian<std::int32_t>(in + 16);
    const std::int32_t rows = loadLittleEndian<std::int32_t>(in + 20);
    if (cols <= 0 || rows <= 0)
        return failure("the Fit2D mask has invalid dimensions " + std::to_string(cols) + " x " + std::to_string(rows));
    const std::size_t rowBytes = (std::size_t(cols) + 31) / 32 * 4;
    if (rowBytes * std::size_t(rows) > bytes.size() - kHeaderBytes)
        return failure("the Fit2D mask is truncated: " + std::to_string(rows) + " rows of " + std::to_string(cols) +
                       " pixels need " + std::to_string(rowBytes * std::size_t(rows)) + " bytes, the file holds " +
                       std::to_string(bytes.size() - kHeaderBytes));

    ombrix::NdArray mask = ombrix::NdArray::uninitialized(ombrix::DType::UInt8, {std::size_t(rows), std::size_t(cols)});
    auto *out = mask.data<std::uint8_t>();
    for (std::size_t r = 0; r < std::size_t(rows); ++r) {
        const unsigned char *row = in + kHeaderBytes + r * rowBytes;
        for (std::size_t c = 0; c < std::size_t(cols); ++c)
            *out++ = (row[c >> 3] >> (c & 7)) & 1;
    }
    Header header{{"Dim_1", std::to_string(cols)}, {"Dim_2", std::to_string(rows)}};
    return OpenResult{Image{"Fit2D mask", std::move(mask), std::move(header)}, {}};
}

} // namespace framekit::detail
