// NeXus files of integrated patterns, written frame by frame: a series of 1-D patterns I[frame, bin] with
// their uncertainties and one radial axis, in either of two layouts:
//
// - NXcanSAS (small-angle data): /sasentry01 (NXentry, SASentry, definition "NXcanSAS", title, run) holds
//   sasdata01 (NXdata, SASdata) with I[frame, Q], Idev, Q[bin], @signal "I", @I_axes [".", "Q"],
//   @Q_indices 1, and sasprocess01 (NXprocess, SASprocess: program, version, date and the notes);
// - NXdata (wide-angle data): /entry (NXentry) holds data (NXdata) with I[frame, bin], I_errors and the
//   radial axis under its own name (e.g. "q", "2th"), @signal "I", @axes ["frame", axis], and process.
//
// Both keep, per row of I, "frame" (the frame's number in its source) and "source" (the input it came
// from), and set @default from the root down, so that generic NeXus viewers plot the data at once.
// Rows are appended to chunked datasets that grow, and the file is flushed after each, so a reader that
// opens it at any moment sees whole rows. The writer takes no HDF5 file lock: readers may open the file
// while it grows, and a reader that keeps it open never stops the writer. No Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrix::nexus {

enum class Layout
{
    CanSas, // NXcanSAS
    NxData, // plain NXdata
};

struct SeriesDescription
{
    Layout layout = Layout::NxData;
    std::string title; // what identifies the data: the sample or stack name
    std::string run;   // the run or series name
    // The radial axis: its dataset name in the NXdata layout (NXcanSAS always calls it "Q"), its units
    // in UDunits form ("1/nm", "1/angstrom", "degrees", "mm") and the bin centres.
    std::string axisName = "q";
    std::string axisUnits = "1/nm";
    std::vector<double> axis;
    std::string intensityUnits = "arbitrary";
    // The process: the program and its version, and notes by name (settings, the PONI text, the mask
    // checksum, ...), each stored as an NXnote.
    std::string program, version;
    std::vector<std::pair<std::string, std::string>> notes;
    // Text at the very start of the file, before the HDF5 data (its user block, which HDF5 readers skip),
    // so that a file can be recognised from its first bytes; at most 511 bytes, none when empty.
    std::string userBlock;
};

// The radial axis of patterns integrated in the engine's unit `unitName` ("2th_deg", "q_nm^-1",
// "q_A^-1"): its dataset name and units, and the layout of its series: NXcanSAS for Q, NXdata for 2θ.
struct RadialAxis
{
    std::string name, units;
    Layout layout;
};
RadialAxis radialAxis(std::string_view unitName);

// One row of the series: a pattern of the axis' length.
struct SeriesRow
{
    std::span<const double> intensity, sigma;
    std::int64_t frame = 0;
    std::string source;
};

class SeriesWriter
{
public:
    // Creates (or replaces) the file at `path` with the description and no rows yet. Never throws.
    static std::variant<SeriesWriter, std::string> create(const std::string &path,
                                                          const SeriesDescription &description);
    // Opens a file that create() wrote, to append rows after those it holds (a row that a crash left in
    // some of the datasets only is written again). Never throws.
    static std::variant<SeriesWriter, std::string> reopen(const std::string &path);

    SeriesWriter(SeriesWriter &&) noexcept;
    SeriesWriter &operator=(SeriesWriter &&) noexcept;
    ~SeriesWriter(); // closes the file

    // Appends one row and flushes the file. Gives the empty text, or why the row was not written
    // (a length other than the axis', or the file system's refusal); the file then still holds the rows
    // before it.
    std::string append(const SeriesRow &row);
    std::size_t rows() const;
    // Closes the file; gives the empty text or why the last data could not be written.
    std::string close();

    struct Impl;

private:
    explicit SeriesWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace ombrix::nexus
