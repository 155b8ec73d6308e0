// TIFF through libtiff, read from memory: single-sample images of 8, 16, 32 or 64-bit integers or of
// 32 or 64-bit floats, in strips or tiles, with any compression libtiff decodes.
#include "imagereaders.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace framekit::detail {

namespace {

using ombrix::DType;

// No compression libtiff offers expands data by more than this (LZW, the most, stays below 4096:1).
constexpr std::uint64_t kMaxTiffRatio = 4096;

// The state that the procedures below share: libtiff passes a pointer to it back as the handle,
// and to the message handlers as the user pointer. The bytes are only viewed, so they must stay
// alive as long as the TIFF handle. The position may lie past the end, and the error holds the
// first message libtiff reported.
struct MemoryFile
{
    std::string_view bytes;
    toff_t pos = 0;
    std::string error;
};

tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    // A seek may have left the position past the end. Returning 0 here also keeps the subtraction
    // below from wrapping round.
    if (size < 0 || file->pos >= file->bytes.size())
        return 0;
    // A read near the end is cut short: at position 90 of 100 bytes, a request for 64 copies 10
    // and leaves the position at 100.
    const auto n = std::min<std::uint64_t>(std::uint64_t(size), file->bytes.size() - file->pos);
    std::memcpy(buffer, file->bytes.data() + file->pos, std::size_t(n));
    file->pos += n;
    return tmsize_t(n);
}

// libtiff's client interface takes a write procedure even for a file opened for reading, so this
// one reports failure.
tmsize_t writeProc(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = file->pos;
    else if (whence == SEEK_END)
        base = file->bytes.size();
    // The offset is unsigned, so the sum is tested before it is formed; otherwise it could wrap to
    // a small, valid-looking position. A position past the end is accepted, and readProc then
    // gives no bytes.
    if (offset > std::numeric_limits<toff_t>::max() - base)
        return toff_t(-1);
    file->pos = base + offset;
    return file->pos;
}

// There is nothing to release, because the bytes belong to the caller of readTiff.
int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<MemoryFile *>(handle)->bytes.size();
}

// Lends the caller's buffer without copying it, which is why unmapProc has nothing to undo. The
// cast is there only because libtiff's signature wants a non-const pointer.
int mapProc(thandle_t handle, void **base, toff_t *size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    *base = const_cast<char *>(file->bytes.data());
    *size = file->bytes.size();
    return 1;
}

void unmapProc(thandle_t, void *, toff_t) {}

// Keeps the first message, since later ones are often consequences of it, and cuts it to 511
// characters. The non-zero result tells libtiff not to pass the message on to its global handler.
int errorHandler(TIFF *, void *user, const char *, const char *format, va_list args)
{
    auto *file = static_cast<MemoryFile *>(user);
    if (file->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        file->error = text;
    }
    return 1;
}

// Warnings are dropped and must not be stored in the error field, because reason() takes any text
// there as the cause of a failure.
int warningHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};

// Pairs without an element type, such as 16-bit floats or 1-bit integers, leave the inner switch
// and reach the final return, so the caller can refuse them.
std::optional<DType> sampleType(std::uint16_t format, std::uint16_t bits)
{
    switch (format) {
    case SAMPLEFORMAT_UINT:
        switch (bits) {
        case 8:
            return DType::UInt8;
        case 16:
            return DType::UInt16;
        case 32:
            return DType::UInt32;
        case 64:
            return DType::UInt64;
        }
        break;
    case SAMPLEFORMAT_INT:
        switch (bits) {
        case 8:
            return DType::Int8;
        case 16:
            return DType::Int16;
        case 32:
            return DType::Int32;
        case 64:
            return DType::Int64;
        }
        break;
    case SAMPLEFORMAT_IEEEFP:
        switch (bits) {
        case 32:
            return DType::Float32;
        case 64:
            return DType::Float64;
        }
        break;
    }
    return std::nullopt;
}

// A missing tag adds no entry. The text belongs to the TIFF handle, so this must run while the
// handle is open.
void addTextTag(TIFF *tif, ttag_t tag, const char *name, Header &header)
{
    char *text = nullptr;
    if (TIFFGetField(tif, tag, &text) == 1 && text)
        header.emplace_back(name, text);
}

// The fallback serves failures that libtiff did not report itself, such as readStrips finding too
// few strips.
std::string reason(const MemoryFile &file, const char *fallback)
{
    return file.error.empty() ? std::string(fallback) : "the TIFF file is damaged: " + file.error;
}

// Decodes each strip straight into its place in the output, which must hold rows * rowBytes bytes.
// It needs at least one row, because the clamp below requires its upper bound not to be under 1.
bool readStrips(TIFF *tif, unsigned char *out, std::size_t rows, std::size_t rowBytes)
{
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The tag's default is the largest 32-bit number, meaning a single strip, so it is lowered to
    // the image height. A declared 0 becomes 1, which avoids a division by zero.
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, std::uint32_t(rows));
    // Rounds up: 10 rows at 4 per strip give 13 / 4 = 3 strips, the last with 2 rows.
    const std::size_t strips = (rows + rowsPerStrip - 1) / rowsPerStrip;
    if (TIFFNumberOfStrips(tif) < strips)
        return false;
    for (std::size_t s = 0; s < strips; ++s) {
        const std::size_t first = s * rowsPerStrip;
        const std::size_t bytes = std::min<std::size_t>(rowsPerStrip, rows - first) * rowBytes;
        // A short strip fails just as an error (-1) does, so success means that every output byte
        // was written.
        if (TIFFReadEncodedStrip(tif, std::uint32_t(s), out + first * rowBytes, tmsize_t(bytes)) < tmsize_t(bytes))
            return false;
    }
    return true;
}

// Tiles at the right and bottom edges are stored at full size with padding, so each tile is
// decoded into a scratch buffer and only the part inside the image is copied.
bool readTiles(TIFF *tif, unsigned char *out, std::size_t rows, std::size_t cols, std::size_t elementSize)
{
    std::uint32_t tileWidth = 0, tileLength = 0;
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) != 1 || tileWidth == 0 || tileLength == 0)
        return false;
    const tmsize_t tileBytes = TIFFTileSize(tif);
    // The copy below computes its offsets from the tile's width, length and element size, so
    // libtiff's own figure must agree with them exactly.
    if (tileBytes <= 0 || std::uint64_t(tileBytes) != std::uint64_t(tileWidth) * tileLength * elementSize)
        return false;
    std::vector<unsigned char> tile(static_cast<std::size_t>(tileBytes));
    for (std::size_t y = 0; y < rows; y += tileLength) {
        for (std::size_t x = 0; x < cols; x += tileWidth) {
            if (TIFFReadTile(tif, tile.data(), std::uint32_t(x), std::uint32_t(y), 0, 0) < tileBytes)
                return false;
            // With 100 columns and tiles 64 wide, the second tile starts at x = 64 and gives 36
            // columns. Its rows still lie 64 elements apart in the tile, but 100 apart in the
            // output.
            const std::size_t h = std::min<std::size_t>(tileLength, rows - y);
            const std::size_t w = std::min<std::size_t>(tileWidth, cols - x);
            for (std::size_t r = 0; r < h; ++r)
                std::memcpy(out + ((y + r) * cols + x) * elementSize, tile.data() + r * tileWidth * elementSize,
                            w * elementSize);
        }
    }
    return true;
}

} // namespace

// Checks the sample layout and the declared size before allocating the pixel array, then decodes
// the first image in the file.
OpenResult readTiff(std::string_view bytes)
{
    if (bytes.empty())
        return failure("the file is empty");
    // Declared before the TIFF handle and so destroyed after it, because the handle keeps a
    // pointer to it until it is closed.
    MemoryFile file{bytes, 0, {}};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), errorHandler, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warningHandler, &file);
    // libtiff's own buffers (strip tables, tiles) stay within what an image of this file may need.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), tmsize_t(std::min<std::uint64_t>(kMaxImageBytes, bytes.size() * kMaxTiffRatio + (1 << 20))));
    // "m": read through the procedures below, never by mapping the file again.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &file, readProc, writeProc, seekProc,
                                                            closeProc, sizeProc, mapProc, unmapProc, options.get()));
    if (!tif)
        return failure(file.error.empty() ? "not a TIFF file" : "not a readable TIFF file: " + file.error);

    std::uint32_t width = 0, length = 0;
    std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &length) != 1)
        return failure(reason(file, "the TIFF file has no image size"));
    // Missing tags take the TIFF defaults. A file without a bit depth therefore counts as 1-bit
    // and is refused by sampleType.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    // With a single sample there is only one plane, so the strip and tile readers need not handle
    // separate planes.
    if (samples != 1)
        return failure("the TIFF image has " + std::to_string(samples) +
                       " samples per pixel; framekit reads single-channel detector images");
    const auto type = sampleType(format, bits);
    if (!type)
        return failure("the TIFF sample type (" + std::to_string(bits) + "-bit, format " + std::to_string(format) +
                       ") is not supported: framekit reads 8, 16, 32 and 64-bit integers and 32 and 64-bit floats");
    if (width == 0 || length == 0)
        return failure("the TIFF image is empty");
    const std::size_t elementSize = ombrix::dtypeSize(*type);
    const auto need = imageBytes(length, width, elementSize);
    // An uncompressed image must be in the file; a compressed one cannot inflate beyond kMaxTiffRatio.
    const std::uint64_t bound = compression == COMPRESSION_NONE ? bytes.size() : bytes.size() * kMaxTiffRatio;
    // A 2000 x 1000 image of 16-bit samples needs 4,000,000 bytes, so an uncompressed file of
    // 3,000,000 is refused before anything is allocated for it. A compressed file of 1000 bytes
    // may declare up to 4,096,000.
    if (!need || *need > bound)
        return failure("the TIFF header declares " + std::to_string(length) + " x " + std::to_string(width) +
                       " pixels, more than the file can hold");

    // The memory can start uninitialized because both readers either fill all of it or return
    // false, and then the array is dropped. Rows come first in the shape.
    ombrix::NdArray array = ombrix::NdArray::uninitialized(*type, {length, width});
    auto *out = static_cast<unsigned char *>(array.mutableRawData());
    const bool ok = TIFFIsTiled(tif.get()) ? readTiles(tif.get(), out, length, width, elementSize)
                                           : readStrips(tif.get(), out, length, std::size_t(width) * elementSize);
    if (!ok)
        return failure(reason(file, "the TIFF file is truncated or damaged"));

    // These are the values used for decoding, defaults included, while the text tags below appear
    // only when the file has them.
    Header header{{"ImageWidth", std::to_string(width)},
                  {"ImageLength", std::to_string(length)},
                  {"BitsPerSample", std::to_string(bits)},
                  {"SampleFormat", std::to_string(format)},
                  {"Compression", std::to_string(compression)}};
    addTextTag(tif.get(), TIFFTAG_IMAGEDESCRIPTION, "ImageDescription", header);
    addTextTag(tif.get(), TIFFTAG_SOFTWARE, "Software", header);
    addTextTag(tif.get(), TIFFTAG_DATETIME, "DateTime", header);
    addTextTag(tif.get(), TIFFTAG_ARTIST, "Artist", header);
    return OpenResult{Image{"TIFF", std::move(array), std::move(header)}, {}};
}

} // namespace framekit::detail
