/*
 * Takes a path ending in .edf by a short way of its own and leaves the rest to openImage(). The
 * short way reads the head of the file, lets scanEdf() find shape, type and data offset, then
 * fills memory from the pool and hands it to the returned array. m_head and m_pool last from call
 * to call. Giving up on the short way is silent, since open() then starts again with openImage().
 * Without the POSIX calls readEdf() gives nothing.
 */
#include "framereader.h"

#include "byteorder.h"
#include "edf.h"
#include "h5stack.h"
#include "textutil.h"

#include <algorithm>
#include <cerrno>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace framekit {

namespace {

constexpr std::size_t kHeadBytes = std::size_t(64) << 10;

#if defined(__unix__) || defined(__APPLE__)
// Owns the descriptor, so copying is off: two owners would close it twice. A failed open leaves
// m_fd negative and size() then gives nothing, which readEdf() tests before it reads.
class File
{
public:
    explicit File(const std::string &path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // The size of a regular file, else nothing.
    std::optional<std::size_t> size() const
    {
        struct stat st;
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return static_cast<std::size_t>(st.st_size);
    }
    // All `bytes` at `offset`, or false (also when the file ends before).
    bool read(void *to, std::size_t bytes, std::size_t offset) const
    {
        auto *p = static_cast<char *>(to);
        // pread may give less than asked: if 60 of 100 bytes come, the next turn asks for 40 at an
        // offset 60 further on. A result of 0 is the end of the file.
        while (bytes > 0) {
            const ssize_t n = ::pread(m_fd, p, bytes, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<std::size_t>(n);
            bytes -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
};
#endif

} // namespace

OpenResult FrameReader::open(const std::string &path)
{
    if (ombrix::text::endsWithNoCase(path, ".edf") && !parseStackAddress(path)) {
        try {
            if (std::optional<Image> image = readEdf(path))
                return OpenResult{std::move(image), {}};
        } catch (...) {
            // Out of memory on the way: openImage() says so.
        }
    }
    return openImage(path);
}

std::optional<Image> FrameReader::readEdf(const std::string &path)
{
#if defined(__unix__) || defined(__APPLE__)
    const File file(path);
    const std::optional<std::size_t> size = file.size();
    if (!size)
        return std::nullopt;
    m_head.resize(std::min(*size, kHeadBytes));
    if (!file.read(m_head.data(), m_head.size(), 0))
        return std::nullopt;
    detail::EdfScan scan = detail::scanEdf(m_head);
    // NeedMore with rows set is enough: the shape is then known, and the data is read separately
    // below.
    const bool located = scan.status == detail::EdfScan::Status::Image ||
                         (scan.status == detail::EdfScan::Status::NeedMore && scan.rows > 0);
    if (!located)
        return std::nullopt;
    const std::size_t elementSize = ombrix::dtypeSize(scan.type);
    // For a 1000-byte file with data at 512 the limit below is 488 bytes. The inner min makes it
    // 0, not a huge wrapped number, when the offset lies past the end.
    const std::size_t bytes = scan.rows * scan.cols * elementSize;
    // Checked before taking memory: a header may declare far more than the file holds.
    if (bytes > *size - std::min(*size, scan.dataOffset))
        return std::nullopt;
    std::shared_ptr<std::byte[]> memory = m_pool.take(bytes);
    if (!file.read(memory.get(), bytes, scan.dataOffset))
        return std::nullopt;
    if (scan.bigEndian != detail::kHostBigEndian)
        detail::swapBytes(memory.get(), scan.rows * scan.cols, elementSize);
    return Image{"EDF", ombrix::NdArray::adopt(scan.type, {scan.rows, scan.cols}, std::move(memory), 0),
                 std::move(scan.header)};
#else
    (void)path;
    return std::nullopt;
#endif
}

} // namespace framekit
