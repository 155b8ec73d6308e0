// Small ASCII text helpers shared by the readers, the server and the tools. File formats and request keys
// are ASCII; these never depend on the C locale.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::text {

constexpr char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b);
bool endsWithNoCase(std::string_view text, std::string_view suffix);
std::string lowered(std::string_view text);

// `text` read whole as a number of type T (no blanks around it), else nothing.
template <class T> std::optional<T> toNumber(std::string_view text)
{
    T value{};
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// As toNumber<double>, refusing infinities and NaN.
std::optional<double> finiteNumber(std::string_view text);

// `text` without the ASCII blanks (space, tab, CR, LF, VT, FF) around it.
std::string_view trimmed(std::string_view text);

// The first line of `text` without its '\n' (a '\r' before it stays), cut off from `text`.
std::string_view takeLine(std::string_view &text);

} // namespace ombrix::text
