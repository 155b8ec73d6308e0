// Which frames a run takes and in which order: file lists, folders and glob patterns expanded in a stable
// order, and the share of one task of an array job.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix::integrate::cli {

// The paths of a file list: one a line, blank lines and lines starting with "#" skipped, a CR before the
// line end dropped. An error names the first line that cannot be a path (a NUL byte in it).
std::variant<std::vector<std::string>, std::string> parseFileList(std::string_view text);

// Names compared with runs of digits taken as numbers ("f9" before "f10"), then byte by byte, so that
// frames numbered without leading zeros keep their order.
bool naturalLess(std::string_view a, std::string_view b);

// The name ending of the NeXus files written beside stacks: a folder's files of that name are outputs,
// never frames.
inline constexpr std::string_view kStackOutputSuffix = "_integrated.h5";

// The frames of the given inputs in order: a file stays as it is, a folder gives its image files and HDF5
// stacks (by name, not recursing), a glob pattern the files it matches (by name); either leaves out the data
// files of a detector's master file that is among them. An error when a folder holds no image or a
// pattern matches nothing. A stack address ("FILE::PATH[N]") is never taken as a pattern.
std::variant<std::vector<std::string>, std::string> expandInputs(const std::vector<std::string> &inputs);

// Task `index` (0-based) of `count`.
struct Shard
{
    std::size_t index = 0, count = 1;
};

// "K/N" with 1 <= K <= N, as a 0-based shard.
std::optional<Shard> parseShard(std::string_view text);

// The shard of a task of a Slurm array (SLURM_ARRAY_TASK_ID, _COUNT, _MIN and _STEP), nothing outside an
// array, or an error when the variables do not describe a task of the array.
using Environment = std::function<const char *(const char *)>;
std::variant<std::optional<Shard>, std::string> shardFromEnvironment(const Environment &getenv);

// The frames [first, last) of a shard: consecutive frames, the counts of any two shards differing by at most one.
std::pair<std::size_t, std::size_t> shardRange(std::size_t frames, Shard shard);

} // namespace ombrix::integrate::cli
