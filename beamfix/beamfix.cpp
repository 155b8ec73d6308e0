/*
 * Turns a beamline's frames and masks to its view, and reduces masks to bytes. The correct
 * functions look up an orientation by beamline and job kind and pass it to orient, so a frame and
 * its mask stay aligned pixel for pixel when both calls are given the same pair. The byte form of
 * a mask keeps the shape and does no turning, so a mask has to go through its correction
 * separately.
 */
#include "beamfix.h"

#include <cstring>

namespace beamfix {

namespace {

using ombrix::NdArray;

struct TableEntry
{
    std::string_view beamline;
    std::string_view jobKind;
    Orientation orientation;
};

// The one place that knows how each beamline's detectors are mounted.
constexpr TableEntry kOrientations[] = {
    {"TARQ", "saxs", {}},
    {"TARQ", "waxs", {}},
    {"Marvek", "saxs", {}},
    {"Marvek", "waxs", {}},
};

} // namespace

Orientation orientation(std::string_view beamline, std::string_view jobKind)
{
    // The comparison is exact, case included: "tarq" matches no entry and falls through to the
    // default.
    for (const TableEntry &entry : kOrientations)
        if (entry.beamline == beamline && entry.jobKind == jobKind)
            return entry.orientation;
    return {};
}

NdArray orient(const NdArray &array, Orientation o)
{
    if (o.isIdentity() || array.ndim() != 2)
        return array;
    const NdArray turned = o.transpose ? array.transposed() : array;
    // Nothing to flip in an empty array, whose other extent may be huge.
    if ((!o.flipRows && !o.flipColumns) || turned.isEmpty())
        return turned;
    // Taken from the turned array: transposing a 2 x 3 frame gives 3 rows of 2, and the flips act
    // on those.
    const std::size_t rows = turned.dim(0), cols = turned.dim(1);
    NdArray out = NdArray::uninitialized(turned.dtype(), {rows, cols});
    ombrix::dispatchDType(turned.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *src = static_cast<const T *>(turned.rawData());
        T *dst = static_cast<T *>(out.mutableRawData());
        for (std::size_t r = 0; r < rows; ++r) {
            // With 3 rows flipped, output row 0 reads source row 2.
            const T *in = src + (o.flipRows ? rows - 1 - r : r) * cols;
            T *row = dst + r * cols;
            if (o.flipColumns)
                for (std::size_t c = 0; c < cols; ++c)
                    row[c] = in[cols - 1 - c];
            else
                std::memcpy(row, in, cols * sizeof(T));
        }
    });
    return out;
}

NdArray correctImage(std::string_view beamline, std::string_view jobKind, const NdArray &image)
{
    return orient(image, orientation(beamline, jobKind));
}

NdArray correctMask(std::string_view beamline, std::string_view jobKind, const NdArray &mask)
{
    return orient(mask, orientation(beamline, jobKind));
}

framekit::Image correctMask(std::string_view beamline, std::string_view jobKind, framekit::Image mask)
{
    // An image without an array comes back as it was.
    if (mask.array)
        mask.array = correctMask(beamline, jobKind, *mask.array);
    return mask;
}

NdArray np2bitwise_mask(const NdArray &mask)
{
    NdArray out = NdArray::uninitialized(ombrix::DType::UInt8, mask.shape());
    ombrix::dispatchDType(mask.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *src = static_cast<const T *>(mask.rawData());
        std::uint8_t *dst = out.data<std::uint8_t>();
        const std::size_t n = mask.size();
        // Comparing rather than casting keeps nonzero values set: 256 would become 0 as a uint8,
        // and so would 0.5.
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = src[i] != T(0);
    });
    return out;
}

} // namespace beamfix
