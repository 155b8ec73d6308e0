/*
 * Turns text into an array of doubles in one pass over its characters. Each line is cut at its
 * first "#" and split at blanks, and parseNumber converts each token; the first bad token or
 * uneven line rejects the whole text. The values pile up row by row in one flat vector, which gets
 * its shape only at the end from the line and column counts.
 */
#include "texttable.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ombrix::payload {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// One number as Python's float() reads it: an optional sign, digits with an optional point and exponent,
// or nan / inf / infinity in any case.
bool parseNumber(const char *begin, const char *end, double &value)
{
    const char *p = begin;
    if (p != end && *p == '+')
        ++p;
    if (p == end || *p == '+')
        return false;
    const auto [stop, ec] = std::from_chars(p, end, value, std::chars_format::general);
    // from_chars stores no value when out of range, so the token is parsed again, from a copy
    // because strtod needs a terminating null: 1e400 gives infinity.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: Python gives infinity or zero, as strtod does.
        value = std::strtod(std::string(begin, end).c_str(), nullptr);
        return stop == end;
    }
    // The whole token must be used up: "12abc" stops at the "a" and is refused.
    return ec == std::errc() && stop == end;
}

} // namespace

std::optional<NdArray> parseNumericTable(std::string_view text)
{
    std::vector<double> values;
    std::size_t columns = 0, lines = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p != end) {
        const char *lineEnd = p;
        while (lineEnd != end && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;
        const char *contentEnd = static_cast<const char *>(std::memchr(p, '#', std::size_t(lineEnd - p)));
        if (!contentEnd)
            contentEnd = lineEnd;
        std::size_t count = 0;
        for (const char *q = p;;) {
            while (q != contentEnd && isBlank(*q))
                ++q;
            if (q == contentEnd)
                break;
            const char *tokenEnd = q;
            while (tokenEnd != contentEnd && !isBlank(*tokenEnd))
                ++tokenEnd;
            double value;
            if (!parseNumber(q, tokenEnd, value))
                return std::nullopt;
            values.push_back(value);
            ++count;
            q = tokenEnd;
        }
        // A line without numbers neither counts nor has to match; the first line with numbers sets
        // the column count.
        if (count != 0) {
            if (lines != 0 && count != columns)
                return std::nullopt;
            columns = count;
            ++lines;
        }
        p = lineEnd;
        // Steps over one line end, with CR LF taken as a single one; the last line may have none.
        if (p != end && *p++ == '\r' && p != end && *p == '\n')
            ++p;
    }
    if (values.empty())
        return std::nullopt;
    if (lines == 1 || columns == 1)
        return NdArray::fromValues<double>({values.size()}, values);
    // Three lines "1 2", "3 4" and "5 6" make a 3 by 2 array, transposed to the rows 1 3 5 and 2 4
    // 6.
    return NdArray::fromValues<double>({lines, columns}, values).transposed();
}

} // namespace ombrix::payload
