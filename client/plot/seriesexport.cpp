/*
 * Writes one history series either as text to a stream or as a NeXus file through a SeriesWriter.
 * Both ways take the series' radial axis as the reference for the number of bins and walk the
 * entries in their stored order. The text way returns nothing; the NeXus way stops at the first
 * error and hands its text back.
 */
#include "seriesexport.h"

#include "serieswriter.h"

#include <algorithm>
#include <cstdio>

namespace ombrix::plot {

namespace {

std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

void writeNumber(std::ostream &out, double value)
{
    // The longest finite result, such as -1.234567891e-308, has 17 characters, so 32 bytes hold it
    // with its end mark.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    out << buffer;
}

} // namespace

void writeSeriesTable(const HistorySeries &series, const std::string &radialTitle, std::ostream &out)
{
    out << "# series " << series.id;
    if (!series.label.empty())
        out << ": " << oneLine(series.label);
    out << "\n";
    for (const HistoryEntry &entry : series.entries)
        out << "# frame " << entry.frame << ": " << oneLine(entry.file) << "\n";
    out << "# " << oneLine(radialTitle);
    for (const HistoryEntry &entry : series.entries)
        out << " I_" << entry.frame;
    out << "\n";
    // The axis decides the number of lines: a shorter pattern is filled up with 0, values beyond
    // the axis are left out.
    for (std::size_t bin = 0; bin < series.x.size(); ++bin) {
        writeNumber(out, series.x[bin]);
        for (const HistoryEntry &entry : series.entries) {
            out << ' ';
            writeNumber(out, bin < entry.y.size() ? entry.y[bin] : 0.0);
        }
        out << "\n";
    }
}

std::string writeSeriesNexus(const HistorySeries &series, const std::string &unitsTag, const std::string &path)
{
    nexus::SeriesDescription description;
    description.layout = nexus::Layout::NxData;
    description.title = series.label.empty() ? "series " + std::to_string(series.id) : series.label;
    description.run = std::to_string(series.id);
    // Tags "q" and "a" share the axis name; the units alone tell them apart.
    description.axisName = unitsTag == "t" ? "2th" : unitsTag == "q" || unitsTag == "a" ? "q" : "x";
    description.axisUnits = unitsTag == "t"   ? "degrees"
                            : unitsTag == "q" ? "1/nm"
                            : unitsTag == "a" ? "1/angstrom"
                                              : "";
    description.axis = series.x;
    description.program = "ombrix";
    auto created = nexus::SeriesWriter::create(path, description);
    if (auto *error = std::get_if<std::string>(&created))
        return *error;
    auto &writer = std::get<nexus::SeriesWriter>(created);
    // Stands in whole for a sigma whose length differs from the axis, so each row's uncertainties
    // match the bins.
    const std::vector<double> noSigma(series.x.size(), 0.0);
    for (const HistoryEntry &entry : series.entries) {
        const std::vector<double> &sigma = entry.sigma.size() == series.x.size() ? entry.sigma : noSigma;
        const std::string error = writer.append({entry.y, sigma, std::int64_t(entry.frame), entry.file});
        if (!error.empty())
            return error;
    }
    // An error on closing is returned like one from append().
    return writer.close();
}

} // namespace ombrix::plot
