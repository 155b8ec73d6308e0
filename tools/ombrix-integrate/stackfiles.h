// The NeXus files that stacks are integrated into when the run has no output folder: one file per stack,
// a row per frame in the order they come, written beside its final name and renamed when the stack is
// over, so that a file under the final name always holds a whole run over its stack.
#pragma once

#include "batch.h"
#include "serieswriter.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::integrate::cli {

class StackFiles
{
public:
    // `describe` gives the settings text of an integrator for the file's process notes; `poniText` is
    // stored there as well.
    StackFiles(std::function<std::string(const Integrator &, const std::string &stack)> describe, std::string poniText)
        : m_describe(std::move(describe)), m_poniText(std::move(poniText))
    {}

    // Appends the frame's row to the file at `path`; a new path ends the file before it. "" or why the
    // row could not be written.
    std::string append(const std::string &path, const std::string &stack, const std::string &file, std::size_t frame,
                       const FramePattern &row);
    // Ends the last file; the problems of files that could not be completed, one "PATH: REASON" each.
    std::vector<std::string> finish();

private:
    std::string close();

    std::function<std::string(const Integrator &, const std::string &)> m_describe;
    std::string m_poniText;
    std::string m_path, m_error;
    std::optional<nexus::SeriesWriter> m_writer;
    std::vector<std::string> m_problems;
};

// The path a file is written under until it is complete: a hidden ".NAME.part" beside it.
std::string partialPath(const std::string &path);

} // namespace ombrix::integrate::cli
