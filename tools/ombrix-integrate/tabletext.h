// Reading back what a run wrote: a frame's "x I sigma" table and a task's summary. These are outside
// bytes (a folder may hold anything by the time it is merged), so neither reader throws.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::integrate::cli {

struct Table
{
    std::string unit; // the header's unit name ("q_nm^-1", "2th_deg", "q_A^-1"), empty when none
    std::vector<double> x, intensity, sigma;
};

// A table: "#" header lines, then rows of three numbers. An error names the first line that is neither.
std::variant<Table, std::string> parseTable(std::string_view text);

// The counts of a task's summary and the reason of each frame it failed.
struct TaskSummary
{
    std::size_t shardCount = 1;
    std::size_t done = 0, skipped = 0;
    std::map<std::string, std::string> reasons;
};

// Nothing when the text is not a summary as ombrix-integrate writes it.
std::optional<TaskSummary> parseSummary(std::string_view text);

} // namespace ombrix::integrate::cli
