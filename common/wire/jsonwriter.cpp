// Writes JSON exactly as Python's json.dumps does with its default settings (ensure_ascii, ", " and
// ": " separators, float repr), so that both ends agree on every byte and on the type of every number.
#include "utf8.h"
#include "wire.h"

#include <array>
#include <charconv>
#include <cmath>

namespace ombrix::wire {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string &out, unsigned unit)
{
    const char escape[] = {
        '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(escape, sizeof escape);
}

bool isPlainAscii(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
}

void appendString(std::string &out, std::string_view text)
{
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Payloads are long runs of base64: copy such runs in one go.
        std::size_t run = pos;
        while (run < text.size() && isPlainAscii(static_cast<unsigned char>(text[run])))
            ++run;
        out.append(text.data() + pos, run - pos);
        pos = run;
        if (pos >= text.size())
            break;
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            // Control characters without a short escape, and DEL, end up here.
            if (c < 0x80) {
                appendUnicodeEscape(out, c);
                ++pos;
                continue;
            }
            // decode moves pos itself, so this branch leaves by continue; reaching the ++pos below
            // would skip a character.
            char32_t cp = utf8::decode(text, pos);
            // decode steps over one byte of a malformed sequence, so the replacement character is
            // written once for each byte it rejects.
            if (cp == utf8::kInvalid)
                cp = 0xFFFD;
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                appendUnicodeEscape(out, 0xD800 + static_cast<unsigned>(v >> 10));
                appendUnicodeEscape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
            } else {
                appendUnicodeEscape(out, static_cast<unsigned>(cp));
            }
            continue;
        }
        }
        ++pos;
    }
    out += '"';
}

template <class Int> void appendInteger(std::string &out, Int value)
{
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
    // room.
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

// Calls itself for nested arrays and objects, so stack use grows with the depth of the value.
void appendValue(std::string &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        appendInteger(out, value.get<std::int64_t>());
        break;
    // Kept apart from the signed case so that values above the int64 maximum keep their sign and
    // digits.
    case Json::value_t::number_unsigned:
        appendInteger(out, value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        out += formatFloat(value.get<double>());
        break;
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string &>());
        break;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first)
                out += ", ";
            first = false;
            appendValue(out, element);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            appendString(out, key);
            out += ": ";
            appendValue(out, member);
        }
        out += '}';
        break;
    }
    // Byte strings and parser placeholders never occur in the messages this program builds; null keeps
    // the line well-formed should one ever slip in.
    case Json::value_t::binary:
    case Json::value_t::discarded:
        out += "null";
        break;
    }
}

} // namespace

std::string formatFloat(double value)
{
    // NaN and the infinities are handled first because their to_chars text has no exponent to
    // split at.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    // The scientific form of to_chars gives the shortest digits that read back as the same value, the
    // same digits as Python's repr; only the layout differs.
    std::array<char, 40> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    // From here the number is a run of digits and a power of ten: 123.25 arrives as 1.2325e+02,
    // giving digits "12325" and exponent 2.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    std::string_view expText = sci.substr(e + 1);
    // from_chars does not accept a leading '+'.
    if (!expText.empty() && expText.front() == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

    const int count = static_cast<int>(digits.size());
    // Python's repr uses plain notation in this range: 0.0001 stays as it is, while 0.00001
    // becomes 1e-05 and 10 to the 16th becomes 1e+16.
    if (exponent >= -4 && exponent < 16) {
        const int point = exponent + 1; // digits before the decimal point
        // 0.00125 has digits "125" and exponent -3, so point is -2 and two zeros go between "0."
        // and the digits.
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= count) {
            // 1200 has digits "12" and point 4, so two zeros are added. The ".0" keeps the value a
            // float for the reader; zero comes out as "0.0".
            out += digits;
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        } else {
            // With digits "12325" and point 3 this gives "123.25".
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
        return out;
    }
    // One digit goes before the point, and the point is left out when no digits follow: "1.5e-07"
    // but "1e-07".
    out += digits.front();
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits, as in Python.
    if (magnitude < 10)
        out += '0';
    appendInteger(out, magnitude);
    return out;
}

std::string toJsonText(const Json &value)
{
    std::string out;
    appendValue(out, value);
    return out;
}

// Line breaks inside strings are escaped and the separators hold none, so the "\r\n" added here is
// the only one and marks the end of the message.
std::string encodeLine(const Json &message)
{
    std::string out = toJsonText(message);
    out += "\r\n";
    return out;
}

} // namespace ombrix::wire
