#include "base64.h"

#include <array>
#include <memory>

namespace ombrix::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding classes above the 6-bit values.
constexpr unsigned char kSkip = 0x40;
constexpr unsigned char kPad = 0x41;
constexpr unsigned char kNonAscii = 0x80;

constexpr std::array<unsigned char, 256> makeDecodeTable()
{
    std::array<unsigned char, 256> table{};
    for (std::size_t c = 0; c < 256; ++c)
        table[c] = c < 0x80 ? kSkip : kNonAscii;
    for (unsigned char v = 0; v < 64; ++v)
        table[static_cast<unsigned char>(kAlphabet[v])] = v;
    table['='] = kPad;
    return table;
}

constexpr std::array<unsigned char, 256> kDecode = makeDecodeTable();

} // namespace

std::string encode(std::string_view bytes)
{
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out((n + 2) / 3 * 4, '=');
    char *o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (i < n) {
        const unsigned v = unsigned(in[i]) << 16 | (i + 1 < n ? unsigned(in[i + 1]) << 8 : 0);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        if (i + 1 < n)
            *o = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::size_t> decodeInto(std::string_view text, unsigned char *out)
{
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    unsigned char *o = out;
    std::size_t i = 0;
    unsigned group = 0; // the values of the current group, 6 bits each
    int filled = 0;     // characters of the current group seen so far
    int pads = 0;       // "=" seen since the last alphabet character
    while (i < n) {
        // Whole groups of four alphabet characters are nearly all of a payload: take them in one step.
        if (filled == 0) {
            while (i + 4 <= n) {
                const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                               d = kDecode[in[i + 3]];
                if ((a | b | c | d) >= kSkip)
                    break;
                const unsigned v = a << 18 | b << 12 | c << 6 | d;
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                i += 4;
            }
            if (i >= n)
                break;
        }
        const unsigned char value = kDecode[in[i++]];
        if (value == kNonAscii)
            return std::nullopt;
        if (value == kPad) {
            // Padding counts only once a group has two characters; it ends the data as soon as it
            // completes the group. Stray "=" elsewhere are skipped like any other character.
            if (filled >= 2 && filled + ++pads >= 4) {
                // The characters of the group so far already give their whole bytes.
                if (filled == 2) {
                    *o++ = static_cast<unsigned char>(group >> 4);
                } else {
                    *o++ = static_cast<unsigned char>(group >> 10);
                    *o++ = static_cast<unsigned char>(group >> 2);
                }
                // What follows is ignored, but a text with non-ASCII characters is refused as a whole.
                for (; i < n; ++i) {
                    if (in[i] >= 0x80)
                        return std::nullopt;
                }
                return static_cast<std::size_t>(o - out);
            }
            continue;
        }
        if (value == kSkip)
            continue;
        group = group << 6 | value;
        pads = 0;
        if (++filled == 4) {
            *o++ = static_cast<unsigned char>(group >> 16);
            *o++ = static_cast<unsigned char>(group >> 8);
            *o++ = static_cast<unsigned char>(group);
            group = 0;
            filled = 0;
        }
    }
    if (filled != 0)
        return std::nullopt;
    return static_cast<std::size_t>(o - out);
}

std::optional<std::string> decode(std::string_view text)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[maxDecodedSize(text.size())]);
    const std::optional<std::size_t> size = decodeInto(text, buffer.get());
    if (!size)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(buffer.get()), *size);
}

} // namespace ombrix::base64
