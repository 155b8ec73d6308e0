/*
 * Turns inputs into an ordered list of frame paths and works out which part of it one task takes.
 * expandInputs sends each input to the folder walk, to the glob search or straight through; both
 * searches end in sortByName, which orders with naturalLess and drops data files whose master was
 * found too. parseShard and shardFromEnvironment yield the same 0-based Shard, from text or from
 * Slurm's variables, and shardRange cuts the list with it.
 */
#include "framelist.h"

#include "framekit.h"
#include "h5stack.h"
#include "readerguard.h"
#include "textutil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <glob.h>
#include <set>

namespace ombrix::integrate::cli {

namespace fs = std::filesystem;

namespace {

std::variant<std::vector<std::string>, std::string> readFileList(std::string_view text)
{
    std::vector<std::string> paths;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        std::string_view line = ombrix::text::takeLine(text);
        ++lineNumber;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.starts_with('#'))
            continue;
        if (line.find('\0') != std::string_view::npos)
            return "line " + std::to_string(lineNumber) + " holds a NUL byte";
        paths.emplace_back(line);
    }
    return paths;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -1, 0 or 1 as the digit runs compare as numbers.
int compareNumbers(std::string_view a, std::string_view b)
{
    // Stops at the last digit, so "000" becomes "0" and not an empty run.
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    // Without leading zeros the longer run is the larger number, so nothing is converted and long
    // runs cannot overflow: "007" against "10" compares lengths 1 and 2 and gives -1.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string_view digitRun(std::string_view s, std::size_t from)
{
    std::size_t to = from;
    while (to < s.size() && isDigit(s[to]))
        ++to;
    return s.substr(from, to - from);
}

bool isImage(const fs::path &path)
{
    const std::string name = path.filename().string();
    if (name.starts_with('.'))
        return false;
    if (framekit::isStackName(name))
        return !name.ends_with(kStackOutputSuffix);
    return std::any_of(framekit::extensions().begin(), framekit::extensions().end(),
                       [&](const std::string &ext) { return name.size() > ext.size() && name.ends_with(ext); });
}

// "NAME_data_000001.h5" and the like, whose frames a master "NAME_master.h5" links to.
std::optional<std::string> masterOf(const std::string &path)
{
    const std::size_t data = path.rfind("_data_");
    // A slash after the last "_data_" means that the match lies in a folder's name, not the
    // file's. Otherwise "run/a_data_000001.h5" gives "run/a_master.h5".
    if (data == std::string::npos || !framekit::isStackName(path) || path.find('/', data) != std::string::npos)
        return std::nullopt;
    return path.substr(0, data) + "_master" + fs::path(path).extension().string();
}

// Sorted by name, without the data files of a master among them (they are read through it).
void sortByName(std::vector<std::string> &paths)
{
    std::sort(paths.begin(), paths.end(), [](const std::string &a, const std::string &b) { return naturalLess(a, b); });
    // A separate copy, because erase_if moves the strings in `paths` while the lookups still need
    // the whole set.
    const std::set<std::string> names(paths.begin(), paths.end());
    std::erase_if(paths, [&](const std::string &path) {
        const auto master = masterOf(path);
        return master && names.contains(*master);
    });
}

std::variant<std::vector<std::string>, std::string> folderImages(const std::string &folder)
{
    std::vector<std::string> found;
    std::error_code error;
    // An entry whose type cannot be read is left out, and increment then overwrites its error, so
    // what remains after the loop is a failure to open or walk the folder itself.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && isImage(it->path()))
            found.push_back(it->path().string());
    if (error)
        return folder + ": " + error.message();
    if (found.empty())
        return folder + ": the folder holds no image file";
    sortByName(found);
    return found;
}

std::variant<std::vector<std::string>, std::string> globFiles(const std::string &pattern)
{
    glob_t matches{};
    const int status = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &matches);
    std::vector<std::string> found;
    for (std::size_t k = 0; status == 0 && k < matches.gl_pathc; ++k) {
        std::error_code error;
        // Folders that match are dropped, so a pattern matching nothing else ends as "no file
        // matches".
        if (fs::is_regular_file(matches.gl_pathv[k], error))
            found.emplace_back(matches.gl_pathv[k]);
    }
    ::globfree(&matches);
    if (status != 0 && status != GLOB_NOMATCH)
        return pattern + ": the pattern cannot be searched";
    if (found.empty())
        return pattern + ": no file matches the pattern";
    sortByName(found);
    return found;
}

} // namespace

std::variant<std::vector<std::string>, std::string> parseFileList(std::string_view text)
{
    try {
        return readFileList(text);
    } catch (...) {
        return currentExceptionReason();
    }
}

bool naturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::string_view x = digitRun(a, i), y = digitRun(b, j);
            // Equal numbers may differ in length ("01" and "1"), so each side advances by its own
            // run.
            if (const int c = compareNumbers(x, y))
                return c < 0;
            i += x.size();
            j += y.size();
            continue;
        }
        // Compared as unsigned so that bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size() && i == a.size();
    // Equal as numbers ("f01" and "f1"): bytes decide, so the order stays total.
    return a < b;
}

std::variant<std::vector<std::string>, std::string> expandInputs(const std::vector<std::string> &inputs)
{
    std::vector<std::string> frames;
    for (const std::string &input : inputs) {
        std::error_code error;
        // By default the input passes through unchecked, so a missing file is not reported here.
        // An existing file whose name holds "*", "?" or "[" also stays as it is.
        std::variant<std::vector<std::string>, std::string> found = std::vector<std::string>{input};
        if (fs::is_directory(input, error))
            found = folderImages(input);
        else if (input.find_first_of("*?[") != std::string::npos && input.find("::") == std::string::npos &&
                 !fs::exists(input, error))
            found = globFiles(input);
        if (auto *e = std::get_if<std::string>(&found))
            return std::move(*e);
        auto &paths = std::get<std::vector<std::string>>(found);
        frames.insert(frames.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    }
    return frames;
}

std::optional<Shard> parseShard(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::size_t k = 0, n = 0;
    const char *mid = text.data() + slash;
    const char *end = text.data() + text.size();
    const auto [kEnd, kError] = std::from_chars(text.data(), mid, k);
    const auto [nEnd, nError] = std::from_chars(mid + 1, end, n);
    // Both numbers must fill their side of the slash: "2/8" gives {1, 8}, while "/4", "2/4x",
    // "0/4" and "5/4" are refused. 1 <= k <= n also keeps n from being 0, by which shardRange
    // divides.
    if (kError != std::errc() || kEnd != mid || nError != std::errc() || nEnd != end || k < 1 || k > n)
        return std::nullopt;
    return Shard{k - 1, n};
}

namespace {

std::optional<std::size_t> count(const char *text)
{
    if (!text)
        return std::nullopt;
    return ombrix::text::toNumber<std::size_t>(text);
}

} // namespace

std::variant<std::optional<Shard>, std::string> shardFromEnvironment(const Environment &getenv)
{
    const char *idText = getenv("SLURM_ARRAY_TASK_ID");
    if (!idText)
        return std::optional<Shard>();
    const auto id = count(idText), total = count(getenv("SLURM_ARRAY_TASK_COUNT"));
    const auto min = count(getenv("SLURM_ARRAY_TASK_MIN"));
    const char *stepText = getenv("SLURM_ARRAY_TASK_STEP");
    // Only an unset step means 1; a step that is set but is no number stays empty and is refused
    // below.
    const auto step = stepText ? count(stepText) : std::optional<std::size_t>(1);
    // The order of the tests matters: presence before the values are used, a nonzero step before
    // the remainder, and id >= min before the unsigned subtraction, which would wrap. With MIN 1,
    // STEP 2 and COUNT 4, ID 5 gives index (5 - 1) / 2 = 2, ID 4 leaves a remainder, and ID 9
    // gives 4, past the last index 3.
    if (!id || !total || !min || !step || *step == 0 || *id < *min || (*id - *min) % *step != 0 ||
        (*id - *min) / *step >= *total)
        return std::string("the Slurm array variables (SLURM_ARRAY_TASK_ID, _COUNT, _MIN, _STEP) do not name a task of "
                           "the array; give --shard K/N");
    return std::optional<Shard>(Shard{(*id - *min) / *step, *total});
}

// Multiplies before dividing, and a shard's end is the same expression as the next one's start, so
// there are no gaps or overlaps: 10 frames in 4 shards are cut at 0, 2, 5, 7 and 10. With more
// shards than frames some ranges are empty. Tasks get disjoint parts only if they all cut the same
// list in the same order.
std::pair<std::size_t, std::size_t> shardRange(std::size_t frames, Shard shard)
{
    return {frames * shard.index / shard.count, frames * (shard.index + 1) / shard.count};
}

} // namespace ombrix::integrate::cli
