#include "outputs.h"

#include "framekit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace ombrix::jobs {

namespace {

bool endsWithNoCase(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() &&
           std::equal(
               suffix.begin(), suffix.end(), s.end() - std::ptrdiff_t(suffix.size()), s.end(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
}

// One number in a fixed width of 17 characters plus a leading blank: cells of a table line up and can be
// copied without formatting them again.
constexpr int kCell = 18;
void appendCell(std::string &out, double v)
{
    char cell[64];
    std::snprintf(cell, sizeof cell, " %17.10e", v);
    out.append(cell, kCell);
}

} // namespace

std::string writeAtomically(const std::string &path, std::string_view bytes)
{
    const std::filesystem::path target(path);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about "." + std::string.
    std::string tempName(1, '.');
    tempName.append(target.filename().string()).append(1, '.').append(std::to_string(::getpid())).append(".tmp");
    const std::string temp = (target.parent_path() / tempName).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot write \"" + path + "\": " + std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return "cannot write \"" + path + "\": " + reason;
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        return "cannot write \"" + path + "\": " + reason;
    }
    return {};
}

std::string outputStem(const std::string &framePath)
{
    std::string name = std::filesystem::path(framePath).filename().string();
    for (const std::string &ext : framekit::extensions())
        if (endsWithNoCase(name, ext) && name.size() > ext.size())
            return name.substr(0, name.size() - ext.size());
    return name;
}

bool isOwnImageOutput(const std::string &name)
{
    return endsWithNoCase(name, kNormSuffix) || endsWithNoCase(name, kCakeSuffix);
}

std::string textTable(const std::vector<std::string> &header, const std::vector<const std::vector<double> *> &columns)
{
    std::string out;
    for (const std::string &line : header)
        out += "# " + line + "\n";
    const std::size_t rows = columns.empty() ? 0 : columns.front()->size();
    out.reserve(out.size() + rows * (columns.size() * kCell + 1));
    for (std::size_t i = 0; i < rows; ++i) {
        for (const std::vector<double> *c : columns)
            appendCell(out, i < c->size() ? (*c)[i] : 0.0);
        out += '\n';
    }
    return out;
}

MulticolumnTable::MulticolumnTable(std::string path, std::size_t maxColumns)
    : m_path(std::move(path)), m_currentPath(m_path), m_maxColumns(std::max<std::size_t>(maxColumns, 1))
{}

void MulticolumnTable::startNextFile()
{
    ++m_fileIndex;
    const std::filesystem::path p(m_path);
    m_currentPath =
        (p.parent_path() / (p.stem().string() + "_" + std::to_string(m_fileIndex) + p.extension().string())).string();
    m_names.clear();
    m_cols.clear();
}

bool MulticolumnTable::add(const std::string &frameName, const std::vector<double> &x,
                           const std::vector<double> &intensity)
{
    if (!m_cols.empty() && x.size() != m_rows)
        return false;
    if (m_cols.size() >= m_maxColumns) {
        flush({}, true);
        startNextFile();
    }
    if (m_cols.empty()) {
        m_rows = x.size();
        m_x.clear();
        for (double v : x)
            appendCell(m_x, v);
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
        out += " " + name;
    out += '\n';
    out.reserve(out.size() + m_rows * ((m_cols.size() + 1) * kCell + 1));
    for (std::size_t i = 0; i < m_rows; ++i) {
        out.append(m_x, i * kCell, kCell);
        for (const std::string &c : m_cols)
            out.append(c, i * kCell, kCell);
        out += '\n';
    }
    return out;
}

std::string MulticolumnTable::flush(std::chrono::milliseconds minInterval, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_dirty || (!force && now - m_lastWrite < minInterval))
        return {};
    m_lastWrite = now;
    m_dirty = false;
    return writeAtomically(m_currentPath, render());
}

} // namespace ombrix::jobs
