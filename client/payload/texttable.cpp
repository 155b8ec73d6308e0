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
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: Python gives infinity or zero, as strtod does.
        value = std::strtod(std::string(begin, end).c_str(), nullptr);
        return stop == end;
    }
    return ec == std::errc() && stop == end;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p != end) {
        // Plain ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        std::uint32_t min, code;
        if ((c & 0xe0) == 0xc0) {
            length = 2, min = 0x80, code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, min = 0x800, code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3f);
        }
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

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
        if (count != 0) {
            if (lines != 0 && count != columns)
                return std::nullopt;
            columns = count;
            ++lines;
        }
        p = lineEnd;
        if (p != end && *p++ == '\r' && p != end && *p == '\n')
            ++p;
    }
    if (values.empty())
        return std::nullopt;
    if (lines == 1 || columns == 1)
        return NdArray::fromValues<double>({values.size()}, values);
    return NdArray::fromValues<double>({lines, columns}, values).transposed();
}

} // namespace ombrix::payload
