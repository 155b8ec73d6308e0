/*
 * Collects the rows of stack frames into one NeXus file per stack, written under a temporary name
 * and renamed when complete. A change of path in append is the only sign that a stack is over, so
 * its frames must come one after another, and finish must be called to complete the last file.
 * Problems found while closing are kept until finish, since they belong to an earlier file than
 * the frame being added.
 */
#include "stackfiles.h"

#include <filesystem>

namespace ombrix::integrate::cli {

namespace {

// The axis, settings and mask checksum come from the first frame and stand for the whole file.
nexus::SeriesDescription describeSeries(const std::string &stack, const FramePattern &first, std::string settings,
                                        const std::string &poniText)
{
    nexus::SeriesDescription d;
    const nexus::RadialAxis axis = nexus::radialAxis(unitName(first.engine->settings().unit));
    d.layout = axis.layout;
    d.axisName = axis.name;
    d.axisUnits = axis.units;
    d.axis = first.pattern.x;
    d.title = std::filesystem::path(stack).filename().string();
    d.run = stack;
    d.program = "ombrix-integrate";
    d.version = OMBRIX_VERSION;
    d.notes = {{"settings", std::move(settings)}, {"poni", poniText}, {"mask", first.maskChecksum}};
    return d;
}

} // namespace

std::string partialPath(const std::string &path)
{
    const std::filesystem::path target(path);
    std::string name(1, '.');
    name.append(target.filename().string()).append(".part");
    return (target.parent_path() / name).string();
}

std::string StackFiles::append(const std::string &path, const std::string &stack, const std::string &file,
                               std::size_t frame, const FramePattern &row)
{
    if (path != m_path) {
        // A failure here concerns the previous stack, so it is stored and not returned as this
        // frame's error.
        if (std::string problem = close(); !problem.empty())
            m_problems.push_back(std::move(problem));
        m_path = path;
        auto created = nexus::SeriesWriter::create(
            partialPath(path), describeSeries(stack, row, m_describe(*row.engine, stack), m_poniText));
        // The path is already set, so later frames of this stack get the same error without
        // another attempt to create the file.
        if (auto *error = std::get_if<std::string>(&created))
            m_error = std::move(*error);
        else
            m_writer.emplace(std::get<nexus::SeriesWriter>(std::move(created)));
    }
    if (!m_writer)
        return m_error;
    return m_writer->append({row.pattern.intensity, row.pattern.sigma, std::int64_t(frame), file});
}

std::string StackFiles::close()
{
    // Without a writer there is nothing to rename, and append has already returned the creation
    // error for each frame.
    if (!m_writer) {
        m_error.clear();
        return {};
    }
    std::string error = m_writer->close();
    // The writer is destroyed before the file is renamed or removed.
    m_writer.reset();
    std::error_code ec;
    if (error.empty()) {
        std::filesystem::rename(partialPath(m_path), m_path, ec);
        if (ec)
            error = "cannot be written: " + ec.message();
    }
    if (error.empty())
        return {};
    std::filesystem::remove(partialPath(m_path), ec);
    return m_path + ": " + error;
}

std::vector<std::string> StackFiles::finish()
{
    if (std::string problem = close(); !problem.empty())
        m_problems.push_back(std::move(problem));
    // Lets a later append to the same path start a new file.
    m_path.clear();
    return std::move(m_problems);
}

} // namespace ombrix::integrate::cli
