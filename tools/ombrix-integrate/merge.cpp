/*
 * Gathers the tables of one or more output folders into a single NeXus file with one row per
 * frame. For each folder runMerge lists the frames and the recorded reasons of failure, then makes
 * two passes over the tables. The first pass takes the shared axis from the first table that
 * parses and marks the frames that cannot use it; the second, in writeRows, reads each accepted
 * table again and appends it, so the tables are not all held in memory. Frame::failure links the
 * passes: empty means a data row, any text a row of NaN.
 */
#include "merge.h"

#include "framelist.h"
#include "runfolder.h"
#include "serieswriter.h"
#include "stackfiles.h"
#include "tabletext.h"
#include "wholefile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

namespace ombrix::integrate::cli {

namespace fs = std::filesystem;

namespace {

void report(const std::string &what, const std::string &why)
{
    std::fprintf(stderr, "ombrix-integrate: %s: %s\n", what.c_str(), why.c_str());
}

// Frames are listed with an empty failure; the first pass in runMerge fills it, and the same text
// goes into the file's summary and to the standard error.
struct Frame
{
    std::string name;  // as the frame list gives it, or the table's path
    std::string table; // the table's path
    std::string failure;
};

// The frames of one output folder in the run's order, each with the path of its table.
std::variant<std::vector<Frame>, std::string> framesOf(const std::string &dir)
{
    // Only the folder is set before outputPath is asked. summariesOf does the same, and both must
    // keep to it, since runMerge finds a frame's reason by comparing these table paths.
    Options where;
    where.outDir = dir;
    std::vector<Frame> frames;
    // A readable frame list decides alone, so frames whose table is missing are listed too. A list
    // that does not parse is an error; there is no fallback to the folder scan.
    if (const auto list = readWholeFile(fs::path(dir) / kFrameRecord)) {
        auto names = parseFileList(*list);
        if (auto *e = std::get_if<std::string>(&names))
            return (fs::path(dir) / kFrameRecord).string() + ": " + *e;
        for (std::string &name : std::get<std::vector<std::string>>(names))
            frames.push_back({name, outputPath(where, name), {}});
        return frames;
    }
    // Without a frame list only existing tables can be found, so a frame that never got one leaves
    // no trace here.
    std::error_code error;
    std::vector<std::string> tables;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".dat" && !it->path().filename().string().starts_with('.'))
            tables.push_back(it->path().string());
    if (error)
        return dir + ": " + error.message();
    // Directory iteration has no defined order, so the rows need this sort to come out the same
    // each time.
    std::sort(tables.begin(), tables.end(),
              [](const std::string &a, const std::string &b) { return naturalLess(a, b); });
    for (const std::string &t : tables)
        frames.push_back({t, t, {}});
    return frames;
}

// The summaries of the folder's latest run (those with as many shares as the newest summary file), with
// the reasons of failed frames by the path of the table they lack.
TaskSummary summariesOf(const std::string &dir)
{
    // Summaries are optional: one that cannot be read or parsed is passed over, and finding none
    // leaves zero counts and no reasons.
    std::vector<std::pair<fs::file_time_type, TaskSummary>> found;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kSummaryPrefix) || !name.ends_with(".json"))
            continue;
        const auto text = readWholeFile(it->path());
        auto summary = text ? parseSummary(*text) : std::nullopt;
        if (summary)
            found.emplace_back(it->last_write_time(error), std::move(*summary));
    }
    TaskSummary total;
    if (found.empty())
        return total;
    Options where;
    where.outDir = dir;
    // The newest file only selects the share count. If it says 8 shares, the leftovers of a
    // 4-share run are ignored and the files with 8 are added up. The check for an empty list above
    // must stay before this, as the iterator is dereferenced.
    const auto newest =
        std::max_element(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[time, s] : found)
        if (s.shardCount == newest->second.shardCount) {
            total.done += s.done;
            total.skipped += s.skipped;
            for (auto &[frame, reason] : s.reasons)
                total.reasons.emplace(outputPath(where, frame), std::move(reason));
        }
    return total;
}

// One row per frame, its table's or NaN; "" or why the file could not be written.
std::string writeRows(const std::string &path, const nexus::SeriesDescription &d, const std::vector<Frame> &frames)
{
    auto created = nexus::SeriesWriter::create(path, d);
    if (auto *e = std::get_if<std::string>(&created))
        return *e;
    nexus::SeriesWriter &writer = std::get<nexus::SeriesWriter>(created);
    // As long as the axis, so that a failed frame still fills a complete row.
    const std::vector<double> missing(d.axis.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        std::optional<Table> table;
        // The table may have been rewritten since the first pass, so its axis is compared again; a
        // mismatch stops the merge, because the row would no longer belong to d.axis.
        if (frames[k].failure.empty()) {
            auto parsed = parseTable(readWholeFile(frames[k].table).value_or(std::string()));
            if (auto *t = std::get_if<Table>(&parsed); t && t->x == d.axis)
                table = std::move(*t);
            else
                return frames[k].table + ": changed while it was merged";
        }
        nexus::SeriesRow row;
        row.intensity = table ? table->intensity : missing;
        row.sigma = table ? table->sigma : missing;
        // The position in the merged list, counted from 0 across folders: after a folder of 3
        // frames, the next folder's first frame is 3.
        row.frame = static_cast<std::int64_t>(k);
        row.source = frames[k].name;
        if (std::string e = writer.append(row); !e.empty())
            return e;
    }
    // An error on closing fails the merge just as a failed append does.
    return writer.close();
}

} // namespace

int runMerge(const Options &o)
{
    std::vector<Frame> frames;
    TaskSummary summary;
    std::string settings, title;
    for (const std::string &dir : o.frames) {
        std::error_code error;
        if (!fs::is_directory(dir, error)) {
            report(dir, "is not a folder of tables");
            return 2;
        }
        auto found = framesOf(dir);
        if (auto *e = std::get_if<std::string>(&found)) {
            report(dir, *e);
            return 2;
        }
        auto &list = std::get<std::vector<Frame>>(found);
        frames.insert(frames.end(), list.begin(), list.end());
        TaskSummary s = summariesOf(dir);
        summary.done += s.done;
        summary.skipped += s.skipped;
        summary.reasons.merge(s.reasons);
        // The first folder with a non-empty record supplies the settings; records of later folders
        // are then not read.
        if (settings.empty())
            settings = readWholeFile(fs::path(dir) / kSettingsRecord).value_or(std::string());
        title += (title.empty() ? "" : " ") + fs::path(dir).lexically_normal().filename().string();
    }

    // First pass: which frames have a table on the first table's axis; only those become data rows.
    std::optional<Table> first;
    std::size_t failures = 0;
    for (Frame &f : frames) {
        const auto text = readWholeFile(f.table);
        // The empty string only fills the variant when there is no text; the test of text must
        // come first below, or it would be taken for a parse error.
        auto table = text ? parseTable(*text) : std::variant<Table, std::string>(std::string());
        if (!text) {
            const auto reason = summary.reasons.find(f.table);
            f.failure = reason != summary.reasons.end() ? reason->second : "no table (the frame was not integrated)";
        } else if (auto *e = std::get_if<std::string>(&table)) {
            f.failure = f.table + ": " + *e;
        } else if (!first) {
            // Fixes axis and unit for all later frames, so the order of the folders decides which
            // tables fit.
            first = std::move(std::get<Table>(table));
        } else if (std::get<Table>(table).x != first->x || std::get<Table>(table).unit != first->unit) {
            f.failure = f.table + ": another radial axis than the first table's (other settings)";
        }
        failures += !f.failure.empty();
    }
    if (!first) {
        report(o.out, "no table to merge");
        return 2;
    }

    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (const Frame &f : frames)
        if (!f.failure.empty())
            failed.push_back({{"frame", f.name}, {"reason", f.failure}});
    // "merged" counts the tables accepted here, while "done" and "skipped" come from the runs'
    // summaries, so the numbers need not add up to "frames". With 10 frames and 2 failures,
    // "merged" is 8.
    const nlohmann::ordered_json record = {{"frames", frames.size()},
                                           {"merged", frames.size() - failures},
                                           {"done", summary.done},
                                           {"skipped", summary.skipped},
                                           {"failed", std::move(failed)}};
    nexus::SeriesDescription d;
    d.layout = nexus::Layout::NxData;
    d.title = title;
    d.run = title;
    const nexus::RadialAxis axis = nexus::radialAxis(first->unit);
    d.axisName = axis.name;
    d.axisUnits = axis.units;
    d.axis = first->x;
    d.program = "ombrix-integrate";
    d.version = OMBRIX_VERSION;
    // File names may hold bytes that are not valid UTF-8; the replace handler substitutes them
    // where dump would otherwise throw.
    d.notes = {{"settings", settings},
               {"summary", record.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)}};

    // Written under a temporary name and renamed, so that OUT.h5 is either the whole merge or absent.
    const std::string partial = partialPath(o.out);
    if (std::string e = writeRows(partial, d, frames); !e.empty()) {
        // A separate error code, as the message to report is the one in e.
        std::error_code ignored;
        fs::remove(partial, ignored);
        report(o.out, e);
        return 2;
    }
    std::error_code error;
    fs::rename(partial, o.out, error);
    if (error) {
        fs::remove(partial, error);
        report(o.out, "cannot be written");
        return 2;
    }
    for (const Frame &f : frames)
        if (!f.failure.empty())
            report(f.name, f.failure);
    std::printf("ombrix-integrate: %zu frames merged into %s, %zu without a table (done %zu, skipped %zu)\n",
                frames.size() - failures, o.out.c_str(), failures, summary.done, summary.skipped);
    return failures ? 1 : 0;
}

} // namespace ombrix::integrate::cli
