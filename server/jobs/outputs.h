// The files a job writes beside its frames: names, text tables and the multicolumn table.
#pragma once

#include "outputfolder.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::jobs {

// A frame's file name without its folder and its image extension (".edf.gz" counts as one): the stem of its
// outputs.
std::string outputStem(const std::string &framePath);

// Whether a file name has the form of one of the server's own image outputs (normalised frames, cakes).
bool isOwnImageOutput(const std::string &name);
inline constexpr std::string_view kNormSuffix = "_norm.edf";
inline constexpr std::string_view kCakeSuffix = "_cake.edf";

// Whether an output extension (without its dot) makes NeXus files ("h5" or "nxs", in any case) instead of
// text tables.
bool isNexusExtension(const std::string &ext);
// Whether an extension (without its dot, any case) is one the server reads frames or stacks from.
bool isFrameExtension(const std::string &ext);
// Whether a name holds a folder separator ('/' or '\\'), which no plain file name may.
bool hasSeparator(const std::string &name);
// An output extension as given, without its leading dot if it has one.
std::string undotted(const std::string &ext);
// Why an output extension (without its dot) cannot name outputs, as the end of a sentence; "" when it can.
// Image and stack extensions are refused (outputs would replace frames or be read as frames), but for the
// NeXus ones.
std::string outputExtensionProblem(const std::string &ext);
// Whether a file name has the form of the server's NeXus outputs (below), which are never read as stacks.
bool isOwnNexusOutput(const std::string &name);

// The names of the files a frame's results go to. Text tables, one per frame: "STEM.EXT", with slices
// "STEM_sK.EXT" per sector, and "STEM_chi.EXT". NeXus files, a row per frame of a series:
// "SERIES_integrated.EXT", with slices "SERIES_integrated_sK.EXT", and "SERIES_integrated_chi.EXT".
// Images: "STEM_norm.edf" and "STEM_cake.edf".
struct OutputNames
{
    std::string stem;   // the frame file's name without its extension, or a stack's name and frame number
    std::string series; // the stack's name, or the stem of a frame file on its own
    std::string ext;    // without its dot
    bool nexus = false;

    // `sector`: the sector's number when the job integrates slices.
    std::string pattern(std::optional<std::size_t> sector) const;
    std::string chiProfile() const;
    std::string cake() const;
    std::string normalised() const;
};

// A numeric table as text: "#" header lines, then one row per line, columns separated by blanks. The first column
// is the x axis, printed with the digits its bin spacing needs (`axisDigits`).
std::string textTable(const std::vector<std::string> &header, const std::vector<const std::vector<double> *> &columns);

// The multicolumn table of a job: x, then one intensity column per frame, with the frames' names in its header.
// Columns are kept as fixed-width text so a rewrite is one pass of copying; past `maxColumns` frames the table
// is closed and the next frames go to a new file with a numbered name, so memory stays bounded on long runs.
// x has the digits its bin spacing needs, as in `textTable`.
class MulticolumnTable
{
public:
    // `name`: the table's file name in the output folder.
    MulticolumnTable(std::string name, std::size_t maxColumns);
    // Adds a frame's column; false when `x` differs in length from the table's.
    bool add(const std::string &frameName, const std::vector<double> &x, const std::vector<double> &intensity);
    // Writes the table when it changed and `minInterval` has passed since the last write (always when `force`).
    // "" or the reason it could not be written.
    std::string flush(OutputFolder &folder, std::chrono::milliseconds minInterval, bool force);
    // The file name the next frames go to.
    const std::string &currentName() const { return m_currentName; }
    // Whether `name` is one of the names this table takes, now or after later frames.
    bool takesName(const std::string &name) const;

private:
    std::string render() const;
    void startNextFile();

    std::string m_name, m_currentName;
    std::size_t m_maxColumns;
    std::size_t m_fileIndex = 1;
    std::vector<std::string> m_names;
    std::string m_x; // fixed-width cells of m_xCell characters
    std::size_t m_xCell = 0;
    std::vector<std::string> m_cols; // fixed-width cells
    std::size_t m_rows = 0;
    bool m_dirty = false;
    std::chrono::steady_clock::time_point m_lastWrite{};
    std::string m_closedName;
    std::string m_pendingClose; // the full table waiting to be written before the next one starts
};

} // namespace ombrix::jobs
