/*
 * Adds rows to a job's NeXus files while holding at most kMaxOpen writers open. append asks
 * writerOf for an open writer or a reopened file, and otherwise has create build a new file and
 * publish it. Each use stamps a writer with the growing m_uses, by which makeRoom finds the one
 * left unused longest. The OutputFolder is held by reference and must outlive this object.
 */
#include "nexusfiles.h"

#include <algorithm>
#include <unistd.h>

namespace ombrix::jobs {

namespace {

// Open files per job: the current series' patterns (sectors, χ profile) and a few stacks written in turn.
constexpr std::size_t kMaxOpen = 8;

// The writer's texts name the file by the descriptor's path, which means nothing to the user.
std::string withoutPrefix(const std::string &text, const std::string &prefix)
{
    // rfind from position 0 tests the start of the text only: "/proc/self/fd/7: no space" becomes
    // "no space".
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

} // namespace

NexusFiles::~NexusFiles()
{
    // The error text is dropped here, so whoever needs it calls close() first; this second call
    // then finds no open files.
    close();
}

nexus::SeriesWriter *NexusFiles::writerOf(const std::string &name)
{
    auto it = std::find_if(m_open.begin(), m_open.end(), [&](const Open &o) { return o.name == name; });
    if (it != m_open.end()) {
        it->used = ++m_uses;
        return &it->writer;
    }
    const int fd = m_folder.reopen(name);
    if (fd < 0)
        return nullptr;
    // Opening through the descriptor's path reaches the very file that reopen() checked, even if
    // its name has been given to another one since.
    auto reopened = nexus::SeriesWriter::reopen("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    if (!std::holds_alternative<nexus::SeriesWriter>(reopened))
        return nullptr;
    makeRoom();
    m_open.push_back({name, std::get<nexus::SeriesWriter>(std::move(reopened)), ++m_uses});
    // Points into m_open, so it holds only until the next insertion or removal there; append uses
    // it at once.
    return &m_open.back().writer;
}

void NexusFiles::makeRoom()
{
    if (m_open.size() < kMaxOpen)
        return;
    auto oldest =
        std::min_element(m_open.begin(), m_open.end(), [](const Open &a, const Open &b) { return a.used < b.used; });
    m_open.erase(oldest); // its rows are flushed already
}

std::string NexusFiles::create(const std::string &name, nexus::SeriesDescription description,
                               const nexus::SeriesRow &row)
{
    auto made = m_folder.createTemporary(name);
    if (auto *error = std::get_if<std::string>(&made))
        return *error;
    OutputFolder::Temporary &temp = std::get<OutputFolder::Temporary>(made);
    // The mark at the start of the file is what looksLikeOwnOutput looks for, so without it the
    // file could not be reopened later or replaced by another job.
    description.userBlock = kNexusMark;
    auto created = nexus::SeriesWriter::create(temp.descriptorPath(), description);
    if (auto *error = std::get_if<std::string>(&created))
        return m_folder.failure(name, withoutPrefix(*error, temp.descriptorPath() + ": "));
    nexus::SeriesWriter &writer = std::get<nexus::SeriesWriter>(created);
    if (std::string error = writer.append(row); !error.empty())
        return m_folder.failure(name, error);
    // The row is in before the file gets its name; on an earlier return the temporary removes
    // itself. The writer goes on after the rename, which does not affect files already open.
    if (std::string error = m_folder.publish(temp, name); !error.empty())
        return error;
    makeRoom();
    m_open.push_back({name, std::move(writer), ++m_uses});
    return {};
}

std::string NexusFiles::append(const std::string &name, nexus::SeriesDescription description,
                               const nexus::SeriesRow &row)
{
    nexus::SeriesWriter *writer = writerOf(name);
    if (!writer) // new to this job, or no longer its own (removed meanwhile): a new file
        return create(name, std::move(description), row);
    if (std::string error = writer->append(row); !error.empty())
        return m_folder.failure(name, error);
    return {};
}

std::string NexusFiles::close()
{
    std::string first;
    // A failure does not end the loop: the remaining writers are closed as well, and the first
    // error is kept.
    for (Open &o : m_open)
        if (std::string error = o.writer.close(); !error.empty() && first.empty())
            first = m_folder.failure(o.name, error);
    m_open.clear();
    return first;
}

} // namespace ombrix::jobs
