#include "seriesexport.h"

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
    for (std::size_t bin = 0; bin < series.x.size(); ++bin) {
        writeNumber(out, series.x[bin]);
        for (const HistoryEntry &entry : series.entries) {
            out << ' ';
            writeNumber(out, bin < entry.y.size() ? entry.y[bin] : 0.0);
        }
        out << "\n";
    }
}

} // namespace ombrix::plot
