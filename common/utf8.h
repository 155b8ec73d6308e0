// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace ombrix::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character that starts at `pos` and moves `pos` past it. On a malformed sequence gives
// kInvalid and moves `pos` past the first byte only, so a caller can resynchronise.
char32_t decode(std::string_view text, std::size_t &pos);

bool isValid(std::string_view text);

} // namespace ombrix::utf8
