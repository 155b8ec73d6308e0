/*
 * Reads whole files into memory and makes names and messages fit for error texts and header lines.
 * A read opens the path once and then works on the descriptor, so a file put under the same name
 * meanwhile cannot be mixed in. The file's state is taken before and after the read and compared.
 * openFrame() decodes the bytes so obtained, and quoted() relies on escapedName() for its escapes.
 */
#include "safefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::jobs {

namespace {

constexpr std::size_t kMaxQuoted = 200;

// Closes the descriptor on every return path. Copying is deleted because a second owner would
// close the same number again, perhaps after another file had received it.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Both states come from one descriptor, so size and modification time are what reveal a write; the
// time covers a rewrite of equal length.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

FileBytes readRegularFile(const std::string &path, std::size_t maxBytes)
{
    FileBytes out;
    // O_NONBLOCK: opening a FIFO without a writer (or a device) returns at once instead of waiting.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOTDIR means that a part of the path used as a folder is something else, so nothing can
        // exist below it.
        out.missing = errno == ENOENT || errno == ENOTDIR;
        out.error = std::strerror(errno);
        return out;
    }
    struct stat before;
    if (::fstat(fd.get(), &before) != 0) {
        out.error = std::strerror(errno);
        return out;
    }
    // Tested before the size, which says nothing useful for a FIFO or a device.
    if (!S_ISREG(before.st_mode)) {
        out.error = S_ISDIR(before.st_mode) ? "it is a folder" : "it is not a regular file";
        return out;
    }
    const auto size = std::size_t(before.st_size);
    if (size > maxBytes) {
        out.error = "it is larger than " + std::to_string(maxBytes >> 20) + " MiB";
        return out;
    }
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        // A read may give fewer bytes than asked for: with 10 wanted and 6 received, the next
        // round asks for 4 at offset 6.
        const ssize_t n = ::pread(fd.get(), bytes.data() + done, size - done, off_t(done));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero bytes before `size` is reached means the file became shorter.
        if (n <= 0) {
            out.error = n == 0 ? "it changed while it was read" : std::strerror(errno);
            return out;
        }
        done += std::size_t(n);
    }
    // Bytes appended meanwhile lie beyond `size`, where the loop does not look; this second state
    // shows them.
    struct stat after;
    if (::fstat(fd.get(), &after) != 0 || !sameFile(before, after)) {
        out.error = "it changed while it was read";
        return out;
    }
    out.bytes = std::move(bytes);
    return out;
}

framekit::OpenResult openFrame(const std::string &path, std::size_t maxBytes)
{
    FileBytes file = readRegularFile(path, maxBytes);
    if (!file.bytes) {
        framekit::OpenResult failed;
        failed.error = "cannot open it: " + file.error;
        return failed;
    }
    framekit::OpenResult opened = framekit::openImageBytes(*file.bytes, path);
    if (!opened)
        opened.error = withoutQuotations(opened.error);
    return opened;
}

std::string quoted(const std::string &value)
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about "\"" + std::string.
    std::string shown(1, '"');
    // Cut before escaping, so the limit counts raw bytes: 200 control characters can still show as
    // 800.
    shown.append(escapedName(value.size() > kMaxQuoted ? value.substr(0, kMaxQuoted) : value));
    if (value.size() > kMaxQuoted)
        shown.append("...");
    shown.append(1, '"');
    return shown;
}

std::string escapedName(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and pass as control
        // characters; unsigned, UTF-8 names stay unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            // Four characters and the closing NUL: byte 0x1b becomes \x1b.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string withoutQuotations(const std::string &text)
{
    std::string out;
    // Each quotation mark toggles this: `key "abc" bad` becomes `key (value) bad`. After an
    // unclosed mark the rest of the text is dropped.
    bool inside = false;
    for (const char c : text) {
        if (c == '"') {
            if (!inside)
                out += "(value)";
            inside = !inside;
        } else if (!inside) {
            out += c;
        }
    }
    return out;
}

} // namespace ombrix::jobs
