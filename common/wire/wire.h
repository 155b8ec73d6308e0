// The byte format of the link to the integration server: one JSON object per line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ombrix {

// Parameter sets, job states and responses: JSON values whose objects keep insertion order.
using Json = nlohmann::ordered_json;

namespace wire {

// One message as it goes on the wire: the JSON text with ", " and ": " separators, members in insertion
// order, integers as digits, floats in their shortest round-trip form with a "." or an exponent
// (1.0, 0.99, 1e-05, 1000000.0, -0.0), every non-ASCII character as a \u escape; then CR LF.
// This is byte for byte what Python's json.dumps writes, so the server reads back exactly what we meant.
// Bytes of a text that are not UTF-8 are written as U+FFFD rather than failing the whole message.
std::string encodeLine(const Json &message);
// The same text without the line end.
std::string toJsonText(const Json &value);
// The shortest text that reads back as `value`, as Python writes floats: positional when the decimal
// exponent lies in [-4, 16), always with a digit after the point; otherwise "1e-05", "2.5e+16".
// NaN and infinities as NaN, Infinity and -Infinity.
std::string formatFloat(double value);

// Parses one received line (without its LF; a trailing CR is white space). Accepts NaN, Infinity and
// -Infinity as numbers; gives nothing for invalid UTF-8, invalid JSON, an empty line or nesting deeper
// than kMaxDepth. Never recurses on the input. Any JSON value is returned, not only objects: what to do
// with a line that is not an object is the caller's decision.
// Numbers read as Python reads them: digits only give an integer (unsigned when not negative, as
// nlohmann's own parser does), a "." or an exponent gives a float; integers beyond 64 bits become floats.
// Never throws: a line too large for memory is one that cannot be read.
inline constexpr int kMaxDepth = 256;
std::optional<Json> parseLine(std::string_view line);

// Cuts a byte stream into LF-terminated lines. A line longer than `maxLineLength` is discarded up to
// its line feed, so a peer that never sends one cannot exhaust memory: the splitter never holds more
// than one bounded incomplete line plus the complete lines not yet taken.
class LineSplitter
{
public:
    static constexpr std::size_t kDefaultMaxLineLength = std::size_t(512) << 20;
    explicit LineSplitter(std::size_t maxLineLength = kDefaultMaxLineLength) : m_maxLineLength(maxLineLength) {}

    void append(std::string_view bytes);
    // Takes the next complete line (without its LF) into `line`; false when none is complete.
    // `line` may hand its storage over to the splitter, so passing the same string every time saves
    // allocating detector-sized buffers afresh for each long line.
    bool nextLine(std::string &line);
    // Forgets everything received, for when the link drops: a half line must not be glued to the
    // first bytes of the next connection.
    void clear();
    // Bytes held: complete lines not yet taken and the incomplete last line.
    std::size_t pendingBytes() const;

private:
    std::size_t m_maxLineLength;
    std::string m_buffer;
    std::size_t m_start = 0;     // first byte of the buffer not yet handed out
    std::size_t m_tailStart = 0; // first byte of the incomplete last line; complete lines lie before it
    bool m_discarding = false;   // inside an over-long line: drop bytes up to its line feed
};

} // namespace wire
} // namespace ombrix
