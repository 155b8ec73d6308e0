// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) with the lenient decoding that
// payloads have always been read with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::base64 {

std::string encode(std::string_view bytes);

// The most bytes that decoding `textLength` characters can give.
constexpr std::size_t maxDecodedSize(std::size_t textLength)
{
    return textLength / 4 * 3 + 3;
}

// Decodes into `out`, which must hold maxDecodedSize(text.size()) bytes, and gives the number of bytes
// written. Characters outside the alphabet are skipped; a padding that completes a group ends the data
// and the rest is ignored. Gives nothing when the data ends inside a group or holds a non-ASCII byte.
std::optional<std::size_t> decodeInto(std::string_view text, unsigned char *out);
std::optional<std::string> decode(std::string_view text);

} // namespace ombrix::base64
