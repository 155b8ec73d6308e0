/*
 * Reads tables and task summaries back from text, refusing the whole text at the first thing that
 * doesn't fit. The public functions wrap the readers in the anonymous namespace and turn
 * exceptions into an ordinary failure. Tables are consumed as views that shrink from the front, a
 * line at a time and then a number at a time, while summaries go through the JSON library and are
 * checked field by field before use.
 */
#include "tabletext.h"

#include "readerguard.h"
#include "textutil.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace ombrix::integrate::cli {

namespace {

// The carriage return counts, so one left at the end of a line doesn't spoil the row.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The next number of a row, advancing `s` past it.
std::optional<double> nextNumber(std::string_view &s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A number must end at a blank or at the end of the line, so "1.5x" is refused and not read as
    // 1.5. On failure only leading blanks have been consumed.
    if (error != std::errc() || (end != s.data() + s.size() && !blank(*end)))
        return std::nullopt;
    s.remove_prefix(std::size_t(end - s.data()));
    return value;
}

std::variant<Table, std::string> readTable(std::string_view text)
{
    Table table;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        std::string_view line = ombrix::text::takeLine(text);
        ++lineNumber;
        if (line.starts_with('#')) {
            constexpr std::string_view key = "# unit: ";
            // Only a header before the first row sets the unit. "# unit: q_nm^-1, more" gives
            // "q_nm^-1"; without a comma the rest of the line is taken.
            if (line.starts_with(key) && table.x.empty()) {
                const std::string_view rest = line.substr(key.size());
                table.unit = std::string(rest.substr(0, rest.find(',')));
            }
            continue;
        }
        // The three are initialised from left to right, each starting where the one before
        // stopped; their order here is the column order.
        const auto x = nextNumber(line), i = nextNumber(line), sigma = nextNumber(line);
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        // An empty line fails too, as does a fourth column.
        if (!x || !i || !sigma || !line.empty())
            return "line " + std::to_string(lineNumber) + " is not three numbers";
        table.x.push_back(*x);
        table.intensity.push_back(*i);
        table.sigma.push_back(*sigma);
    }
    if (table.x.empty())
        return std::string("the table has no rows");
    return table;
}

std::optional<TaskSummary> readSummary(std::string_view text)
{
    // With exceptions switched off, broken JSON gives a discarded value, which is not an object
    // and so fails the next check.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto count = [&](const char *key) -> std::optional<std::size_t> {
        const auto it = json.find(key);
        // Negative and fractional numbers are refused, so the conversion below cannot wrap.
        if (it == json.end() || !it->is_number_unsigned())
            return std::nullopt;
        return it->get<std::size_t>();
    };
    const auto shard = json.find("shard");
    const auto failed = json.find("failed");
    const auto done = count("done"), skipped = count("skipped");
    if (shard == json.end() || !shard->is_string() || failed == json.end() || !failed->is_array() || !done || !skipped)
        return std::nullopt;
    TaskSummary summary;
    const std::string &name = shard->get_ref<const std::string &>();
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    // "3/8" gives a shard count of 8. The digits must reach the end of the text, so "3/" and
    // "3/8x" fail, as does a count of zero. What stands before the slash is not checked.
    const auto [end, error] = std::from_chars(name.data() + slash + 1, name.data() + name.size(), summary.shardCount);
    if (error != std::errc() || end != name.data() + name.size() || summary.shardCount == 0)
        return std::nullopt;
    summary.done = *done;
    summary.skipped = *skipped;
    for (const auto &f : *failed) {
        if (!f.is_object() || !f.contains("frame") || !f["frame"].is_string() || !f.contains("reason") ||
            !f["reason"].is_string())
            return std::nullopt;
        // If a frame is listed twice, the later reason replaces the earlier one.
        summary.reasons[f["frame"].get<std::string>()] = f["reason"].get<std::string>();
    }
    return summary;
}

} // namespace

std::variant<Table, std::string> parseTable(std::string_view text)
{
    try {
        return readTable(text);
    } catch (...) {
        return currentExceptionReason();
    }
}

std::optional<TaskSummary> parseSummary(std::string_view text)
{
    return guardedRead(nullptr, [&] { return readSummary(text); });
}

} // namespace ombrix::integrate::cli
