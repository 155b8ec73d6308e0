// The folder a job writes into, held open as a directory handle for the whole job: every output is
// created relative to it under an unpredictable temporary name (O_EXCL, O_NOFOLLOW) and renamed within
// it, so links planted in the data folder, or a subfolder swapped for one, can never redirect a write.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace ombrix::jobs {

class OutputFolder
{
public:
    // Opens `dataFolder` and below it each level of `subdir` (relative, without ".."), creating missing
    // levels; no level may be a symbolic link. An error text naming the output folder otherwise.
    static std::variant<OutputFolder, std::string> open(const std::string &dataFolder, const std::string &subdir);
    OutputFolder(OutputFolder &&other) noexcept;
    OutputFolder &operator=(OutputFolder &&other) noexcept;
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;
    ~OutputFolder();

    // Writes `bytes` as `name` in the folder, whole or not at all. An existing file of that name is
    // replaced only when it is the server's own output (written by this job, or a file of the server's
    // formats); otherwise it stays and the text says why nothing was written. "" on success.
    std::string write(const std::string &name, std::string_view bytes);
    // Whether `name` is free or the server's own output, so that write() would replace it.
    bool mayWrite(const std::string &name) const;
    // The folder's path as opened, for messages and result file names.
    const std::string &path() const { return m_path; }

private:
    OutputFolder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    std::string failure(const std::string &name, const std::string &reason) const;

    int m_fd = -1;
    std::string m_path;
    std::set<std::string> m_written;
};

// Whether `head` (the first bytes of a file) has the form of one of the server's own outputs: its text
// tables or its EDF images.
bool looksLikeOwnOutput(std::string_view head);

// Whether something exists at `path` that the server must not replace: a link, a folder or another
// special file, or a regular file that is not one of the server's outputs.
bool isForeignFile(const std::string &path);

} // namespace ombrix::jobs
