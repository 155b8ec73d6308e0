/*
 * Writes a job's outputs into a folder reached through an open directory descriptor instead of its
 * path. open walks down from the data folder level by level, createTemporary makes a randomly
 * named file there, and publish closes it and renames it; write chains these two for a block of
 * bytes. m_written holds the names published so far and, with a look at a file's first bytes,
 * decides what may be replaced or reopened. A Temporary borrows the folder's descriptor, so it
 * must not outlive the OutputFolder.
 */
#include "outputfolder.h"

#include "atomicwrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ombrix::jobs {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string randomSuffix()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string suffix(12, '0');
    // sizeof counts the terminating null, hence the minus 1, which leaves 62 characters to choose
    // from.
    for (char &c : suffix)
        c = kDigits[random() % (sizeof kDigits - 1)];
    return suffix;
}

} // namespace

bool looksLikeOwnOutput(std::string_view head)
{
    // Text tables begin with the frame they came from, or with the multicolumn table's name line; EDF
    // outputs name their source frame in the header.
    if (head.rfind("# image: ", 0) == 0 || head.rfind("# x ", 0) == 0 || head.rfind("# x\n", 0) == 0 ||
        head.rfind(kNexusMark, 0) == 0)
        return true;
    if (head.rfind("{\n", 0) != 0)
        return false;
    // Searching only up to the closing brace keeps image data after the header from matching by
    // chance. Without a brace, end is npos and the whole head is searched.
    const auto end = head.find('}');
    return head.substr(0, end).find("\nSource = ") != std::string_view::npos;
}

std::variant<OutputFolder, std::string> OutputFolder::open(const std::string &dataFolder, const std::string &subdir)
{
    // Opened without O_NOFOLLOW, so the data folder itself may be a link, unlike the levels below
    // it.
    int fd = ::open(dataFolder.c_str(), kDirFlags);
    if (fd < 0)
        return "the data folder \"" + dataFolder + "\" cannot be opened: " + std::strerror(errno);
    std::filesystem::path path(dataFolder);
    // Normalizing folds "a/../b" into "b", so in a relative path ".." remains only at the front,
    // where it really leads out, as in "../b".
    for (const std::filesystem::path &part : std::filesystem::path(subdir).lexically_normal()) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        path /= part;
        // EEXIST says only that something has this name; the openat below decides whether it is a
        // real folder.
        if (name == ".." || (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST)) {
            const std::string reason = name == ".." ? "it leads out of the data folder" : std::strerror(errno);
            ::close(fd);
            return "cannot create the output folder \"" + path.string() + "\": " + reason;
        }
        // O_NOFOLLOW: a level that is a link (planted now or later) is refused, not followed.
        const int next = ::openat(fd, name.c_str(), kDirFlags | O_NOFOLLOW);
        // Saved because close may change errno before the message is built.
        const int error = errno;
        ::close(fd);
        if (next < 0)
            return "the output folder \"" + path.string() + "\" cannot be used: " +
                   (error == ELOOP || error == ENOTDIR ? std::string("a level of it is a link or not a folder")
                                                       : std::string(std::strerror(error)));
        // Each level replaces its parent, so just one descriptor is open at a time and the last
        // one goes to the OutputFolder.
        fd = next;
    }
    std::string shown = path.lexically_normal().string();
    if (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    return OutputFolder(fd, std::move(shown));
}

// The -1 left in `other` keeps its destructor from closing the descriptor that now belongs here.
OutputFolder::OutputFolder(OutputFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_written(std::move(other.m_written))
{}

OutputFolder &OutputFolder::operator=(OutputFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_written = std::move(other.m_written);
    }
    return *this;
}

OutputFolder::~OutputFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string OutputFolder::failure(const std::string &name, const std::string &reason) const
{
    std::string text = "cannot write \"";
    text.append(m_path).append(1, '/').append(name).append("\": ").append(reason);
    return text;
}

namespace {

bool ownContent(int fd)
{
    char head[4096];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    // An empty or unreadable file does not count as the server's own.
    return n > 0 && looksLikeOwnOutput(std::string_view(head, std::size_t(n)));
}

// Whether the entry `name` of the folder `dirFd` is free or the server's own output.
bool replaceable(int dirFd, const char *name)
{
    struct stat st;
    // Only ENOENT means that the name is free; after another failure, such as a denied access, the
    // entry counts as not replaceable.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    // The entry may have changed since fstatat, so the flags guard once more: O_NOFOLLOW refuses a
    // link and O_NONBLOCK keeps a FIFO from blocking the open.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool own = ownContent(fd);
    ::close(fd);
    return own;
}

} // namespace

bool isForeignFile(const std::string &path)
{
    return !replaceable(AT_FDCWD, path.c_str());
}

bool OutputFolder::mayWrite(const std::string &name) const
{
    // A name this job has already written passes without a look at its content.
    return m_written.count(name) || replaceable(m_fd, name.c_str());
}

OutputFolder::Temporary::Temporary(Temporary &&other) noexcept
    : m_dir(other.m_dir), m_fd(std::exchange(other.m_fd, -1)), m_name(std::move(other.m_name))
{
    // A moved-from string has an unspecified value, and a name left in it would make the
    // destructor of `other` delete the file.
    other.m_name.clear();
}

OutputFolder::Temporary::~Temporary()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // An empty name means published or moved away, so there is nothing to remove.
    if (!m_name.empty())
        ::unlinkat(m_dir, m_name.c_str(), 0);
}

std::string OutputFolder::Temporary::descriptorPath() const
{
    return "/proc/self/fd/" + std::to_string(m_fd);
}

std::variant<OutputFolder::Temporary, std::string> OutputFolder::createTemporary(const std::string &name)
{
    // A slash or ".." would let the name reach beyond the folder's descriptor.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return failure(name, "not a plain file name");
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about "." + std::string.
        temp.assign(1, '.');
        // The name is cut to 200 bytes, so the result has at most 1 + 200 + 1 + 12 + 4 = 218,
        // below the usual limit of 255. If the random name is taken (EEXIST), the loop tries
        // another, up to 16 times.
        temp.append(name, 0, 200).append(1, '.').append(randomSuffix()).append(".tmp");
        fd = ::openat(m_fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failure(name, std::strerror(errno));
    return Temporary(m_fd, fd, std::move(temp));
}

std::string OutputFolder::publish(Temporary &temporary, const std::string &name)
{
    // The descriptor is taken out first so that the destructor cannot close it again. close can
    // report a delayed write error, and checking it before the rename keeps such a file from
    // getting its final name.
    const int fd = std::exchange(temporary.m_fd, -1);
    if (::close(fd) != 0)
        return failure(name, std::strerror(errno));
    // A new name is taken only if it is still free; an existing file only when it is our own output.
    const char *temp = temporary.m_name.c_str();
    if (::renameat2(m_fd, temp, m_fd, name.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved because mayWrite makes system calls of its own that may change errno.
        const int error = errno;
        // EINVAL: a file system without RENAME_NOREPLACE; the same check, then a plain rename.
        const bool replace = (error == EEXIST || error == EINVAL) && mayWrite(name);
        // If the plain rename was tried, errno holds its reason; otherwise the saved error of the
        // first attempt counts, with a text of its own when a foreign file is in the way.
        if (!replace || ::renameat(m_fd, temp, m_fd, name.c_str()) != 0)
            return failure(name, replace || (error != EEXIST && error != EINVAL)
                                     ? std::string(std::strerror(replace ? errno : error))
                                     : std::string("a file of that name exists that the server did not write; "
                                                   "it is left as it is"));
    }
    // Without a name the destructor no longer deletes the file, and the entry in m_written lets
    // this job replace or reopen it.
    temporary.m_name.clear();
    m_written.insert(name);
    return {};
}

int OutputFolder::reopen(const std::string &name) const
{
    if (!m_written.count(name))
        return -1;
    const int fd = ::openat(m_fd, name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    // The file will be changed in place, so a second hard link is refused: the rows would show up
    // under that other name too.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ownContent(fd))
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

std::string OutputFolder::write(const std::string &name, std::string_view bytes)
{
    auto created = createTemporary(name);
    if (auto *error = std::get_if<std::string>(&created))
        return *error;
    Temporary &temp = std::get<Temporary>(created);
    // On failure the temporary goes out of scope with `created` and takes the half-written file
    // with it.
    if (!writeAll(temp.fd(), bytes))
        return failure(name, std::strerror(errno));
    return publish(temp, name);
}

} // namespace ombrix::jobs
