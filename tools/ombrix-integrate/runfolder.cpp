/*
 * Turns the parsed options into the frames of a run, decides where each result goes, and keeps the
 * records that let a later run resume. collectFrames comes first, and its list goes to
 * prepareOutputFolder, which uses outputPath to find clashing tables before it writes any record.
 * The same outputPath names tables and NeXus files, so what is checked there is the path it gives
 * for the frame later. Failures come back as one-line texts, with an empty text for success where
 * nothing else is returned.
 */
#include "runfolder.h"

#include "atomicwrite.h"
#include "settingsfile.h"
#include "stackframes.h"
#include "wholefile.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace ombrix::integrate::cli {

namespace fs = std::filesystem;

std::variant<std::vector<std::string>, std::string> collectFrames(const Options &o)
{
    std::vector<std::string> inputs;
    for (const std::string &list : o.filesFrom) {
        const auto text = readWholeFile(list);
        if (!text)
            return list + ": cannot be read";
        auto paths = parseFileList(*text);
        if (auto *e = std::get_if<std::string>(&paths))
            return list + ": " + *e;
        for (std::string &p : std::get<std::vector<std::string>>(paths))
            inputs.push_back(std::move(p));
    }
    inputs.insert(inputs.end(), o.frames.begin(), o.frames.end());
    auto expanded = expandInputs(inputs);
    if (auto *e = std::get_if<std::string>(&expanded))
        return std::move(*e);
    std::vector<std::string> frames;
    for (const std::string &input : std::get<std::vector<std::string>>(expanded)) {
        // A path that is no stack address passes through unchanged. A stack is replaced by its
        // selected frames at the same place, so the run's order follows the inputs.
        if (!stackFrameOf(input)) {
            frames.push_back(input);
            continue;
        }
        for (std::string &frame : stackFrames(input, o))
            frames.push_back(std::move(frame));
    }
    if (frames.empty())
        return std::string("no FRAME given");
    return frames;
}

bool writesNexus(const Options &o, const std::string &frame)
{
    // Takes its choice from the same options as outputPath: an output folder means tables, and
    // "-o" with a file name still gives a NeXus file for a stack.
    return o.outDir.empty() && o.out != "-" && stackFrameOf(frame);
}

std::string outputPath(const Options &o, const std::string &frame)
{
    if (!o.out.empty())
        return o.out;
    if (const auto stackFrame = stackFrameOf(frame)) {
        std::string name = framekit::stackName(stackFrame->file);
        // Every frame of the stack gets this same path, which is how StackFiles::append sees that
        // the rows belong to one file.
        if (o.outDir.empty())
            return (fs::path(stackFrame->file).parent_path() / name.append(kStackOutputSuffix)).string();
        // With a stack name of "scan", frame 42 gives "scan_000042.dat"; the padding keeps names
        // sorted up to 999999. A stack without a frame number gives "scan.dat".
        char number[32] = "";
        if (stackFrame->frame)
            std::snprintf(number, sizeof number, "_%06zu", *stackFrame->frame);
        return (fs::path(o.outDir) / name.append(number).append(".dat")).string();
    }
    fs::path name = fs::path(frame).filename();
    // "a.edf.gz" gives "a.dat", as "a.edf" does.
    if (name.extension() == ".gz")
        name = name.stem();
    name.replace_extension(".dat");
    if (!o.outDir.empty())
        return (fs::path(o.outDir) / name).string();
    return (fs::path(frame).parent_path() / name).string();
}

std::string prepareOutputFolder(const Options &o, const std::vector<std::string> &frames)
{
    std::error_code error;
    fs::create_directories(o.outDir, error);
    if (error || !fs::is_directory(o.outDir, error))
        return o.outDir + ": the output folder cannot be made";
    // Two files of one name in different folders would overwrite each other's table (and the second would
    // be skipped as done on a resumed run).
    std::map<std::string, std::string> tables;
    // The same frame given twice is no clash, since both entries hold one absolute path.
    for (const std::string &frame : frames) {
        const auto [it, added] = tables.emplace(outputPath(o, frame), absolutePath(frame));
        if (!added && it->second != absolutePath(frame))
            return frame + ": another frame of the run has the same name, and both tables would be " + it->first;
    }

    const fs::path record = fs::path(o.outDir) / kSettingsRecord;
    const std::string settings = effectiveSettings(o);
    const auto before = readWholeFile(record);
    // Checked before either record is written, so a refused run leaves both as they were. A folder
    // without a settings record is accepted, and --force replaces the old one.
    if (before && *before != settings && !o.force)
        return o.outDir + ": its tables were made with other settings (" + record.string() +
               "); give --force to redo them, or another --out-dir";
    if (!before || *before != settings)
        if (std::string e = writeAtomically(record.string(), settings); !e.empty())
            return e;

    std::string list;
    for (const std::string &frame : frames)
        list.append(absolutePath(frame)).append("\n");
    const fs::path listPath = fs::path(o.outDir) / kFrameRecord;
    // A missing list also compares unequal and is written; an identical one is left alone.
    if (readWholeFile(listPath) != list)
        if (std::string e = writeAtomically(listPath.string(), list); !e.empty())
            return e;
    return {};
}

std::string recordSummary(const Options &o, const BatchSummary &summary, const Shard &shard)
{
    // Numbered from 1: index 0 of 4 gives "ombrix-summary-1-of-4.json". Each task has its own
    // name, so tasks sharing a folder don't overwrite each other's summary.
    const std::string name =
        std::string(kSummaryPrefix) + std::to_string(shard.index + 1) + "-of-" + std::to_string(shard.count) + ".json";
    const fs::path path = fs::path(o.outDir) / name;
    return writeAtomically(path.string(), summaryJson(summary, shard.index, shard.count));
}

} // namespace ombrix::integrate::cli
