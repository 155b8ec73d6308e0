// Compressed payloads: bytes compressed with zlib at level 9 and, in text mode, written as base64 text,
// so that files, texts and arrays travel inside JSON strings. Shared with the integration server.
#pragma once

#include "ndarray.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ombrix {

class CompressError : public std::runtime_error
{
public:
    CompressError() : std::runtime_error("The string does not seem to be compressed") {}
};

// A payload that would decompress to more than this is refused, so that a peer cannot make us
// exhaust memory with a small message.
inline constexpr std::size_t kMaxDecompressedSize = std::size_t(2) << 30;

// Text and byte strings are both std::string here; a text is taken as its UTF-8 bytes.
std::string compress(std::string_view data, bool text = true);
// compress() of the file's text (decoded with the locale's encoding, line ends turned into LF), or the
// empty string when the file cannot be opened, read or decoded, or is not a regular file.
std::string compressFile(const std::string &path, bool text = true);
// The payload bytes; throws CompressError on any malformed input or failure, and nothing else.
std::string decompress(std::string_view data, bool text = true);
// decompress() with a lower ceiling than kMaxDecompressedSize, for payloads known to be small.
std::string decompressBounded(std::string_view data, std::size_t maxSize, bool text = true);
std::string compressArray(const NdArray &array, bool text = true);
// The array stored in the payload, or nothing when the payload is not a compressed NPY array (bytes
// after the array's data are ignored, as numpy ignores them). Never throws. A payload that would inflate
// to more than `maxSize` bytes is refused before anything of that size is allocated.
std::optional<NdArray> decompressArray(std::string_view data, bool text = true,
                                       std::size_t maxSize = kMaxDecompressedSize);

} // namespace ombrix
