/*
 * Compares, trims and splits ASCII text; returned views point into the caller's characters and
 * must not outlive them.
 */
#include "textutil.h"

#include <algorithm>
#include <cmath>

namespace ombrix::text {

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // The size test comes first because a longer suffix would make the subtraction wrap.
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks(" \t\r\n\v\f");
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<double> finiteNumber(std::string_view text)
{
    const std::optional<double> value = toNumber<double>(text);
    // from_chars also accepts "inf" and "nan", so parsing alone is not enough.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::string_view takeLine(std::string_view &text)
{
    const std::size_t end = text.find('\n');
    // Without a '\n', end is npos: the whole rest is the line and `text` becomes empty. "a\n" also
    // leaves `text` empty, so no extra line follows.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

} // namespace ombrix::text
