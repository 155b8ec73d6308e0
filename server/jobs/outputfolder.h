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

    // A file that a library writes by its path (HDF5) before it gets its name: created fresh under a
    // hidden, unpredictable name and reached through its open descriptor ("/proc/self/fd/N"), never through
    // a name that a link could redirect. Removed again unless published.
    class Temporary
    {
    public:
        Temporary(Temporary &&other) noexcept;
        Temporary &operator=(Temporary &&) = delete;
        Temporary(const Temporary &) = delete;
        Temporary &operator=(const Temporary &) = delete;
        ~Temporary();
        int fd() const { return m_fd; }
        // The path that opens this very file.
        std::string descriptorPath() const;

    private:
        friend class OutputFolder;
        Temporary(int dir, int fd, std::string name) : m_dir(dir), m_fd(fd), m_name(std::move(name)) {}
        int m_dir = -1, m_fd = -1;
        std::string m_name;
    };
    std::variant<Temporary, std::string> createTemporary(const std::string &name);
    // Gives the temporary the name `name`, replacing an existing file only when it is the server's own
    // output; the temporary is removed when that fails. "" on success.
    std::string publish(Temporary &temporary, const std::string &name);
    // The descriptor of `name` opened for reading and writing, when this job wrote it and it is still the
    // server's own output (no link, no other file under its name); -1 otherwise.
    int reopen(const std::string &name) const;
    // The folder's path as opened, for messages and result file names.
    const std::string &path() const { return m_path; }
    // The error text of a write of `name` that failed for `reason`.
    std::string failure(const std::string &name, const std::string &reason) const;

private:
    OutputFolder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    std::string m_path;
    std::set<std::string> m_written;
};

// Whether `head` (the first bytes of a file) has the form of one of the server's own outputs: its text
// tables, its EDF images or its NeXus files (which begin with kNexusMark).
bool looksLikeOwnOutput(std::string_view head);
inline constexpr std::string_view kNexusMark = "# ombrix-server: integrated patterns, NeXus (HDF5 follows)\n";

// Whether something exists at `path` that the server must not replace: a link, a folder or another
// special file, or a regular file that is not one of the server's outputs.
bool isForeignFile(const std::string &path);

} // namespace ombrix::jobs
