/*
 * Builds the names of a job's output files, recognises such names when they turn up again, and
 * lays out numeric tables as text. The tables rest on cells of known width, so a column can be
 * kept as one string and a row found by multiplication. MulticolumnTable gathers a column per
 * add() in memory and reaches the disk through flush(); when it is full, its finished text waits
 * for the next flush() while later frames go to a new numbered file. Name builders and name tests
 * have to change together, since the tests know outputs by their form.
 */
#include "outputs.h"

#include "axisdigits.h"
#include "framekit.h"
#include "h5stack.h"
#include "safefile.h"
#include "textutil.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

namespace ombrix::jobs {

namespace {

// One number in a fixed width: cells of a table line up and can be copied without formatting them again. d
// significant digits in "%e" take at most d + 7 characters (sign, point, "e-XXX"), plus a leading blank.
constexpr int kDigits = 11;
// At 11 digits a cell takes 19 characters: a blank, then 18 for a value as long as
// -1.2345678901e-300.
constexpr std::size_t cellWidth(int digits)
{
    return std::size_t(digits) + 8;
}
constexpr std::size_t kCell = cellWidth(kDigits);
void appendCell(std::string &out, double v, int digits = kDigits)
{
    char cell[64];
    std::snprintf(cell, sizeof cell, " %*.*e", int(cellWidth(digits)) - 1, digits - 1, v);
    // Copies exactly one cell width, which the lookups by offset in textTable() and render()
    // depend on.
    out.append(cell, cellWidth(digits));
}

// The x column's cells; returns their width.
std::size_t appendAxis(std::string &out, const std::vector<double> &x)
{
    const int digits = axisDigits(x, kDigits);
    for (double v : x)
        appendCell(out, v, digits);
    return cellWidth(digits);
}

} // namespace

std::string outputStem(const std::string &framePath)
{
    std::string name = std::filesystem::path(framePath).filename().string();
    // The first listed extension that fits wins. The size test keeps a name that is nothing but an
    // extension, such as ".edf", whole, so the cut leaves at least one character.
    for (const std::string &ext : framekit::extensions())
        if (text::endsWithNoCase(name, ext) && name.size() > ext.size())
            return name.substr(0, name.size() - ext.size());
    return name;
}

bool isOwnImageOutput(const std::string &name)
{
    return text::endsWithNoCase(name, kNormSuffix) || text::endsWithNoCase(name, kCakeSuffix);
}

bool isNexusExtension(const std::string &ext)
{
    return text::equalsNoCase(ext, "h5") || text::equalsNoCase(ext, "nxs");
}

bool isFrameExtension(const std::string &ext)
{
    const std::string dotted = "." + ext;
    // The stack test works on a whole file name, hence the dummy "x" before the dot.
    if (framekit::isStackName("x" + dotted))
        return true;
    // Comparing from the end lets the last part of a double extension count: "gz" matches a listed
    // ".edf.gz".
    for (const std::string &known : framekit::extensions())
        if (text::endsWithNoCase(known, dotted))
            return true;
    return false;
}

bool hasSeparator(const std::string &name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

std::string undotted(const std::string &ext)
{
    return !ext.empty() && ext.front() == '.' ? ext.substr(1) : ext;
}

std::string outputExtensionProblem(const std::string &ext)
{
    if (ext.empty() || hasSeparator(ext))
        return "is not a usable file extension";
    // The NeXus exception can hold because isOwnNexusOutput() tells those outputs from input
    // stacks by name.
    if (isFrameExtension(ext) && !isNexusExtension(ext))
        return "is an image format that outputs would overwrite or be read as frames; choose another";
    return {};
}

bool isOwnNexusOutput(const std::string &name)
{
    // Has to match what pattern() and chiProfile() build for NeXus: scan_integrated.h5,
    // scan_integrated_s3.h5 and scan_integrated_chi.nxs match, scan.h5 does not.
    static const std::regex own(R"(.*_integrated(_s\d+|_chi)?\.(h5|nxs))", std::regex::icase);
    return std::regex_match(name, own);
}

namespace {

constexpr std::string_view kSeriesSuffix = "_integrated";

} // namespace

std::string OutputNames::pattern(std::optional<std::size_t> sector) const
{
    std::string name = nexus ? series + std::string(kSeriesSuffix) : stem;
    // Tests for presence, not value, so sector 0 still gets its "_s0".
    if (sector)
        name += "_s" + std::to_string(*sector);
    return name + "." + ext;
}

std::string OutputNames::chiProfile() const
{
    return (nexus ? series + std::string(kSeriesSuffix) : stem) + "_chi." + ext;
}

std::string OutputNames::cake() const
{
    return stem + std::string(kCakeSuffix);
}

std::string OutputNames::normalised() const
{
    return stem + std::string(kNormSuffix);
}

std::string textTable(const std::vector<std::string> &header, const std::vector<const std::vector<double> *> &columns)
{
    std::string out;
    for (const std::string &line : header)
        out += "# " + line + "\n";
    const std::size_t rows = columns.empty() ? 0 : columns.front()->size();
    out.reserve(out.size() + rows * (columns.size() * kCell + 1));
    std::string x;
    // x is formatted apart because its cells may differ in width from kCell; row i starts at i *
    // xCell.
    const std::size_t xCell = columns.empty() ? 0 : appendAxis(x, *columns.front());
    for (std::size_t i = 0; i < rows; ++i) {
        out.append(x, i * xCell, xCell);
        // The first column sets the row count: longer columns are cut to it and missing values of
        // shorter ones become 0, which keeps the columns aligned.
        for (std::size_t c = 1; c < columns.size(); ++c)
            appendCell(out, i < columns[c]->size() ? (*columns[c])[i] : 0.0);
        out += '\n';
    }
    return out;
}

namespace {

// Index 1 keeps the plain name; with index 2, "all.dat" becomes "all_2.dat".
std::string numberedName(const std::string &name, std::size_t index)
{
    if (index <= 1)
        return name;
    const std::filesystem::path p(name);
    return p.stem().string() + "_" + std::to_string(index) + p.extension().string();
}

} // namespace

// At least one column is allowed, because with a limit of 0 add() would close a table before each
// frame, even an empty one.
MulticolumnTable::MulticolumnTable(std::string name, std::size_t maxColumns)
    : m_name(std::move(name)), m_currentName(m_name), m_maxColumns(std::max<std::size_t>(maxColumns, 1))
{}

// Judges the form of the name and not m_fileIndex, so for "all.dat" the name "all_12.dat" counts
// before that file exists. The size test ensures that at least one character is left for the
// digits check.
bool MulticolumnTable::takesName(const std::string &name) const
{
    if (name == m_name)
        return true;
    const std::filesystem::path p(m_name);
    const std::string stem = p.stem().string() + "_", ext = p.extension().string();
    if (name.size() <= stem.size() + ext.size() || name.rfind(stem, 0) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    const std::string index = name.substr(stem.size(), name.size() - stem.size() - ext.size());
    return index.find_first_not_of("0123456789") == std::string::npos;
}

// render() and m_closedName have to take the old state before the name moves on and the columns
// are cleared. There is room for one closed table, so flush() has to run before the next one fills
// up.
void MulticolumnTable::startNextFile()
{
    // The full table is written by the next flush, which the job's next step runs and whose failure it
    // reports.
    m_pendingClose = render();
    m_closedName = m_currentName;
    ++m_fileIndex;
    m_currentName = numberedName(m_name, m_fileIndex);
    m_names.clear();
    m_cols.clear();
}

bool MulticolumnTable::add(const std::string &frameName, const std::vector<double> &x,
                           const std::vector<double> &intensity)
{
    // Checked before the rollover, so a rejected frame does not close a full table. Lengths are
    // compared, not values: the x of the first frame stands for all columns of the file.
    if (!m_cols.empty() && x.size() != m_rows)
        return false;
    if (m_cols.size() >= m_maxColumns)
        startNextFile();
    if (m_cols.empty()) {
        m_rows = x.size();
        m_x.clear();
        m_xCell = appendAxis(m_x, x);
    }
    std::string col;
    col.reserve(m_rows * kCell);
    for (std::size_t i = 0; i < m_rows; ++i)
        appendCell(col, i < intensity.size() ? intensity[i] : 0.0);
    m_cols.push_back(std::move(col));
    m_names.push_back(frameName);
    m_dirty = true;
    return true;
}

std::string MulticolumnTable::render() const
{
    std::string out = "# x";
    for (const std::string &name : m_names)
        out.append(1, ' ').append(escapedName(name));
    out += '\n';
    out.reserve(out.size() + m_rows * ((m_cols.size() + 1) * kCell + 1));
    for (std::size_t i = 0; i < m_rows; ++i) {
        out.append(m_x, i * m_xCell, m_xCell);
        for (const std::string &c : m_cols)
            out.append(c, i * kCell, kCell);
        out += '\n';
    }
    return out;
}

// A closed table goes out first, whatever the interval, and an error there leaves the current
// table for a later call. Empty pending text can mean "none" because render() yields at least the
// header line.
std::string MulticolumnTable::flush(OutputFolder &folder, std::chrono::milliseconds minInterval, bool force)
{
    if (!m_pendingClose.empty()) {
        const std::string full = std::move(m_pendingClose);
        m_pendingClose.clear();
        if (std::string error = folder.write(m_closedName, full); !error.empty())
            return error;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_dirty || (!force && now - m_lastWrite < minInterval))
        return {};
    m_lastWrite = now;
    m_dirty = false;
    return folder.write(m_currentName, render());
}

} // namespace ombrix::jobs
