// The byte format of the link to the integration server: one JSON object per line.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// Parameter sets, job states and responses: JSON values whose objects keep insertion order.
using Json = nlohmann::ordered_json;

namespace wire {

// One message as it goes on the wire: the JSON text with ", " and ": " separators, members in insertion
// order, integers as digits, floats in their shortest round-trip form with a "." or an exponent
// (1.0, 0.99, 1e-05, 1000000.0, -0.0), every non-ASCII character as a \u escape; then CR LF.
std::string encodeLine(const Json &message);
// The same text without the line end.
std::string toJsonText(const Json &value);
// The shortest text that reads back as `value`, as Python writes floats: positional when the decimal
// exponent lies in [-4, 16), always with a digit after the point; otherwise "1e-05", "2.5e+16".
// NaN and infinities as NaN, Infinity and -Infinity.
std::string formatFloat(double value);

// Parses one received line (without its LF; a trailing CR is white space). Accepts NaN, Infinity and
// -Infinity as numbers; gives nothing for invalid UTF-8, invalid JSON, an empty line or nesting deeper
// than kMaxDepth. Never recurses on the input.
inline constexpr int kMaxDepth = 256;
std::optional<Json> parseLine(std::string_view line);

// Cuts a byte stream into LF-terminated lines. A line longer than `maxLineLength` is discarded up to
// its line feed, so a peer that never sends one cannot exhaust memory.
class LineSplitter
{
public:
    static constexpr std::size_t kDefaultMaxLineLength = std::size_t(512) << 20;
    explicit LineSplitter(std::size_t maxLineLength = kDefaultMaxLineLength) : m_maxLineLength(maxLineLength) {}

    void append(std::string_view bytes);
    // Takes the next complete line (without its LF) into `line`; false when none is complete.
    bool nextLine(std::string &line);
    void clear();
    std::size_t pendingBytes() const;

private:
    std::size_t m_maxLineLength;
    std::string m_buffer;
    std::size_t m_start = 0; // first byte of the buffer not yet handed out
    bool m_discarding = false;
};

} // namespace wire
} // namespace ombrix
