// The format readers behind openImage(): each reads the first image of a file held in memory.
#pragma once

#include "framekit.h"
#include "textutil.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace framekit::detail {

// Decoded image data is never larger than this, whatever a header declares.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t(2) << 30;
// Deflate cannot expand data by more than about 1032:1, so a stream that claims to inflate to more than
// this many times its size is damaged or hostile.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;

OpenResult readEdf(std::string_view bytes);
OpenResult readEdfGz(std::string_view bytes);
OpenResult readCbf(std::string_view bytes);
OpenResult readTiff(std::string_view bytes);
OpenResult readFit2dMask(std::string_view bytes);
OpenResult readNpy(std::string_view bytes);
OpenResult readNpz(std::string_view bytes);

inline OpenResult failure(std::string reason)
{
    return OpenResult{std::nullopt, std::move(reason)};
}

// rows * cols * elementSize, or nothing when that overflows or exceeds kMaxImageBytes.
std::optional<std::size_t> imageBytes(std::uint64_t rows, std::uint64_t cols, std::size_t elementSize);

// Format keywords are written in varying case.
using ombrix::text::equalsNoCase;
using ombrix::text::trimmed;
// A whole non-negative decimal number (surrounding blanks allowed), or nothing.
std::optional<std::uint64_t> parseCount(std::string_view text);

} // namespace framekit::detail
