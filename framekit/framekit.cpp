/*
 * Opens images by choosing a reader from the file name and giving it the file's bytes. Names that
 * parse as a stack address are handled first: openImage sends them to the HDF5 code,
 * openImageBytes refuses them. Other names are looked up in one table of extensions, and
 * guardedOpen runs the reader found there, turning exceptions into error texts. EdfImage goes
 * round the table and calls the EDF scan directly, with a handler of its own.
 */
#include "framekit.h"

#include "edf.h"
#include "h5stack.h"
#include "imagereaders.h"
#include "readerguard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace framekit {

namespace {

using Reader = OpenResult (*)(std::string_view);

// One row of the table below. A new row is enough to make a format open, appear in extensions()
// and be named in the unknown-type message.
struct Format
{
    const char *extension;
    Reader reader;
};

// In the order that file dialogs show; the longest extension that ends a file name chooses its reader.
constexpr Format kFormats[] = {
    {".edf", detail::readEdf},   {".edf.gz", detail::readEdfGz},  {".cbf", detail::readCbf}, {".tif", detail::readTiff},
    {".tiff", detail::readTiff}, {".msk", detail::readFit2dMask}, {".npy", detail::readNpy}, {".npz", detail::readNpz},
};

// Compares only the end of the name, so "a.edf.gz" finds ".edf.gz" although it also contains
// ".edf". Gives null when no extension fits.
const Format *formatOf(std::string_view fileName)
{
    const Format *best = nullptr;
    for (const Format &format : kFormats) {
        const std::string_view ext(format.extension);
        if (ombrix::text::endsWithNoCase(fileName, ext) && (!best || ext.size() > std::strlen(best->extension)))
            best = &format;
    }
    return best;
}

std::string unknownTypeReason()
{
    std::string list;
    for (const std::string &ext : extensions())
        list += (list.empty() ? "" : ", ") + ext;
    return "unknown file type; the image library reads " + list;
}

// The bytes of a file, mapped read-only where the system allows it, so that a long stack of frames
// costs nothing beyond the first image.
class FileBytes
{
public:
    // Failures do not throw here but leave a text in m_error and no bytes, so ask ok() before
    // using bytes().
    explicit FileBytes(const std::string &path)
    {
#if defined(__unix__) || defined(__APPLE__)
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_error = std::strerror(errno);
            return;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            // The reason is taken before close, which may itself change errno.
            m_error = std::strerror(errno);
            ::close(fd);
            return;
        }
        // Only a regular file has a size that tells how many bytes there are to map.
        if (!S_ISREG(st.st_mode)) {
            m_error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
            ::close(fd);
            return;
        }
        m_size = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of 0, so an empty file stays unmapped without being an error;
        // bytes() is then empty and the reader gives the reason.
        if (m_size > 0) {
            void *map = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map == MAP_FAILED) {
                m_error = std::strerror(errno);
                m_size = 0;
            } else {
                // The mapping outlasts the descriptor, which can therefore be closed right away.
                m_map = map;
            }
        }
        ::close(fd);
#else
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            m_error = "cannot read it";
            return;
        }
        m_copy.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        m_size = m_copy.size();
#endif
    }
    ~FileBytes()
    {
#if defined(__unix__) || defined(__APPLE__)
        if (m_map)
            ::munmap(m_map, m_size);
#endif
    }
    // A copy would hold the same mapping and unmap it a second time.
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    bool ok() const
    {
        return m_error.empty();
    }
    const std::string &error() const
    {
        return m_error;
    }
    // The view points into this object's mapping or copy and must not be used after the object is
    // gone. An unmapped file falls back to m_copy, which the mapping branch leaves empty.
    std::string_view bytes() const
    {
        return m_map ? std::string_view(static_cast<const char *>(m_map), m_size) : std::string_view(m_copy);
    }

private:
    void *m_map = nullptr;
    std::size_t m_size = 0;
    std::string m_copy;
    std::string m_error;
};

// Every way into a reader passes here: whatever it throws becomes a reason.
OpenResult guardedOpen(const Format &format, std::string_view bytes)
{
    try {
        return format.reader(bytes);
    } catch (...) {
        return detail::failure(ombrix::currentExceptionReason());
    }
}

} // namespace

// Two passes are needed: with "monitor" before "Monitor" in the file, asking for "Monitor" must
// give the second, while a single pass ignoring case would stop at the first.
std::optional<std::string> headerValue(const Header &header, std::string_view key)
{
    for (const auto &[k, v] : header)
        if (k == key)
            return v;
    for (const auto &[k, v] : header)
        if (ombrix::text::equalsNoCase(k, key))
            return v;
    return std::nullopt;
}

// Built from the table on the first call and kept until the program ends, so callers may hold on
// to the reference.
const std::vector<std::string> &extensions()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> result;
        for (const Format &format : kFormats)
            result.emplace_back(format.extension);
        return result;
    }();
    return list;
}

OpenResult openImageBytes(std::string_view bytes, std::string_view fileName)
{
    // Tested before the table, which has no HDF5 extensions; otherwise these names would be
    // reported as an unknown file type.
    if (parseStackAddress(fileName))
        return detail::failure("HDF5 files are read from disk, not from memory");
    const Format *format = formatOf(fileName);
    if (!format)
        return detail::failure(unknownTypeReason());
    return guardedOpen(*format, bytes);
}

OpenResult openImage(const std::string &path)
{
    if (parseStackAddress(path))
        return openStackFrame(path);
    // The format is settled before the file is touched, so an unknown extension is reported even
    // if the file does not exist.
    const Format *format = formatOf(path);
    if (!format)
        return detail::failure(unknownTypeReason());
    // Has to live until guardedOpen returns, because the reader works on a view into it.
    const FileBytes file(path);
    if (!file.ok())
        return detail::failure("cannot open " + path + ": " + file.error());
    return guardedOpen(*format, file.bytes());
}

// Any scan result other than Image leaves the array unset and the header empty, with no reason
// kept; the format reads "EDF" in either case.
EdfImage::EdfImage(std::string_view bytes)
{
    format = "EDF";
    try {
        const detail::EdfScan scan = detail::scanEdf(bytes);
        if (scan.status == detail::EdfScan::Status::Image)
            static_cast<Image &>(*this) = detail::edfImage(scan, bytes);
    } catch (...) {
        // An image that cannot be read is no image; the reason only matters to a fuzz build, which stops.
        ombrix::currentExceptionReason();
        // Puts the object back to the state of one without an image, whatever had been assigned
        // when the exception came.
        array.reset();
        header.clear();
    }
}

} // namespace framekit
