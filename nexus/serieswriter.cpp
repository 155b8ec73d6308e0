/*
 * Keeps an HDF5 series file open and adds one pattern per call. create() lays down the fixed
 * groups, the axis and four empty growing datasets through build(), while reopen() finds the same
 * four through attach(); either way the handles, the bin count and the row count end up in one
 * Impl that append() works on. The row count decides where the next row goes and moves on only
 * after all four writes and the flush have succeeded. create(), reopen(), append() and close()
 * take the library lock before they call HDF5 and return failures as text.
 */
#include "serieswriter.h"

#include "h5write.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace ombrix::nexus {

namespace h5 = framekit::h5;
// HDF5 takes user block sizes of 0 or a power of two from 512 up, so this is the smallest real
// one.
constexpr std::size_t kUserBlockBytes = 512;

struct SeriesWriter::Impl
{
    // Declared first and therefore destroyed last, after the handles of the datasets inside it.
    h5::File file;
    h5::Dataset intensity, sigma, frame, source;
    h5::Type text;
    // `width` is the number of bins in a row. `rows` counts the complete rows and is thus also the
    // index of the next one.
    std::size_t width = 0, rows = 0;
};

namespace {

// UTC, to match the literal Z. The 20 characters and their NUL fit the buffer.
std::string isoNow()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool writeProcess(hid_t entry, const SeriesDescription &d, bool canSas)
{
    const h5::Group process =
        h5w::makeGroup(entry, canSas ? "sasprocess01" : "process", "NXprocess", canSas ? "SASprocess" : nullptr);
    bool ok = process && h5w::textField(process.get(), "name", d.program) &&
              h5w::textField(process.get(), "program", d.program) &&
              h5w::textField(process.get(), "version", d.version) && h5w::textField(process.get(), "date", isoNow());
    // Each note becomes a group under its own name, so names must differ: a repeated one cannot be
    // created and makes the whole result false. HDF5 reads a slash in a name as a path, whose
    // parent group must already exist.
    for (const auto &[name, text] : d.notes) {
        const h5::Group note = h5w::makeGroup(process.get(), name.c_str(), "NXnote", canSas ? "SASnote" : nullptr);
        ok = ok && note && h5w::textField(note.get(), "type", "text/plain") && h5w::textField(note.get(), "data", text);
    }
    return ok;
}

// File access without HDF5's file lock: readers of the growing file must neither fail nor stop the writer.
h5::Plist unlockedAccess()
{
    h5::Plist access(H5Pcreate(H5P_FILE_ACCESS));
    // The last argument lets the open succeed where the file system has locking disabled.
    H5Pset_file_locking(access.get(), false, true);
    return access;
}

// HDF5 leaves the user block alone: the text goes there with plain writes.
std::string writeUserBlock(const std::string &path, const std::string &text)
{
    // Opened without O_TRUNC, since the HDF5 data already lies behind the user block in this file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    const bool written = ::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
    // Saved before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    return written ? std::string() : std::strerror(error);
}

// Kept in `impl` because append() needs the type for the source text of every row.
void makeTextType(SeriesWriter::Impl &impl)
{
    impl.text = h5::Type(H5Tcopy(H5T_C_S1));
    H5Tset_size(impl.text.get(), H5T_VARIABLE);
    H5Tset_cset(impl.text.get(), H5T_CSET_UTF8);
}

// The file's fixed part; the growing datasets are left open in `impl`.
std::string build(SeriesWriter::Impl &impl, const SeriesDescription &d)
{
    const bool canSas = d.layout == Layout::CanSas;
    const char *entryName = canSas ? "sasentry01" : "entry";
    const char *dataName = canSas ? "sasdata01" : "data";
    const std::string axis = canSas ? "Q" : d.axisName;
    const char *errors = canSas ? "Idev" : "I_errors";
    // The other datasets of the data group use these names, so an axis called the same would
    // collide with them. The NXcanSAS layout passes with its fixed "Q".
    if (axis.empty() || axis == "I" || axis == errors || axis == "frame" || axis == "source")
        return "the radial axis cannot be called \"" + axis + "\"";
    const hid_t root = impl.file.get();
    const h5::Group entry = h5w::makeGroup(root, entryName, "NXentry", canSas ? "SASentry" : nullptr);
    if (!entry || !h5w::textAttribute(root, "default", entryName) ||
        !h5w::textAttribute(entry.get(), "default", dataName) || !h5w::textField(entry.get(), "title", d.title) ||
        !h5w::textField(entry.get(), "run", d.run))
        return "the entry cannot be written";
    if (canSas &&
        !(h5w::textAttribute(entry.get(), "version", "1.0") && h5w::textField(entry.get(), "definition", "NXcanSAS")))
        return "the entry cannot be written";
    const h5::Group data = h5w::makeGroup(entry.get(), dataName, "NXdata", canSas ? "SASdata" : nullptr);
    bool ok = data && h5w::textAttribute(data.get(), "signal", "I") &&
              h5w::numberField(data.get(), axis.c_str(), d.axis, d.axisUnits);
    if (canSas)
        ok = ok && h5w::textArrayAttribute(data.get(), "I_axes", {".", "Q"}) &&
             h5w::integerAttribute(data.get(), "Q_indices", 1) && h5w::textAttribute(data.get(), "timestamp", isoNow());
    else
        ok = ok && h5w::textArrayAttribute(data.get(), "axes", {"frame", axis}) &&
             h5w::integerAttribute(data.get(), "frame_indices", 0) &&
             h5w::integerAttribute(data.get(), (axis + "_indices").c_str(), 1);
    if (!ok)
        return "the data group cannot be written";

    // append() holds every row to this bin count.
    impl.width = d.axis.size();
    makeTextType(impl);
    // The group handles close when this function returns; HDF5 keeps the open datasets usable
    // without them.
    impl.intensity = h5w::growingDataset(data.get(), "I", H5T_IEEE_F64LE, impl.width);
    impl.sigma = h5w::growingDataset(data.get(), errors, H5T_IEEE_F64LE, impl.width);
    impl.frame = h5w::growingDataset(data.get(), "frame", H5T_STD_I64LE, 0);
    impl.source = h5w::growingDataset(data.get(), "source", impl.text.get(), 0);
    if (!impl.intensity || !impl.sigma || !impl.frame || !impl.source)
        return "the data sets cannot be created";
    ok = h5w::textAttribute(impl.intensity.get(), "units", d.intensityUnits) &&
         h5w::textAttribute(impl.sigma.get(), "units", d.intensityUnits) &&
         h5w::textAttribute(impl.frame.get(), "units", "") &&
         (!canSas || h5w::textAttribute(impl.intensity.get(), "uncertainties", errors));
    if (!ok || !writeProcess(entry.get(), d, canSas))
        return "the description cannot be written";
    // Puts the fixed part in the file before any row arrives, so that a series still without rows
    // can be read.
    if (H5Fflush(root, H5F_SCOPE_GLOBAL) < 0)
        return "the file cannot be written: " + h5::lastError();
    return {};
}

// The growing datasets of a file that build() wrote, found through the @default attributes.
std::string attach(SeriesWriter::Impl &impl)
{
    const hid_t root = impl.file.get();
    // Follows the attributes step by step: in the NXcanSAS layout the root names sasentry01, which
    // names sasdata01, and the group becomes /sasentry01/sasdata01/.
    const std::optional<std::string> entry = h5::textAttribute(root, "/", "default");
    const std::optional<std::string> data =
        entry ? h5::textAttribute(root, "/" + *entry, "default") : std::optional<std::string>();
    if (!data)
        return "it is no series file of this program";
    const std::string group = "/" + *entry + "/" + *data + "/";
    // build() creates Idev in the NXcanSAS layout only, so its presence tells the two layouts
    // apart.
    const bool canSas = h5::isDataset(root, group + "Idev");
    auto open = [&](const char *name) { return h5::Dataset(H5Dopen2(root, (group + name).c_str(), H5P_DEFAULT)); };
    impl.intensity = open("I");
    impl.sigma = open(canSas ? "Idev" : "I_errors");
    impl.frame = open("frame");
    impl.source = open("source");
    if (!impl.intensity || !impl.sigma || !impl.frame || !impl.source)
        return "it is no series file of this program";
    // A crash during an append may have left a row in some datasets only: the next append writes it again.
    std::size_t rows = SIZE_MAX;
    for (const h5::Dataset *set : {&impl.intensity, &impl.sigma, &impl.frame, &impl.source}) {
        h5::Space space(H5Dget_space(set->get()));
        hsize_t dims[2] = {0, 0};
        const int rank = H5Sget_simple_extent_dims(space.get(), dims, nullptr);
        if (rank < 1)
            return "its data sets cannot be read";
        rows = std::min(rows, std::size_t(dims[0]));
        if (set == &impl.intensity)
            impl.width = rank == 2 ? std::size_t(dims[1]) : 0;
    }
    impl.rows = rows;
    makeTextType(impl);
    return {};
}

} // namespace

// Any name other than the two tested gets q in 1/nm. For the CanSas results build() ignores the
// name and writes "Q".
RadialAxis radialAxis(std::string_view unitName)
{
    if (unitName == "2th_deg")
        return {"2theta", "degrees", Layout::NxData};
    if (unitName == "q_A^-1")
        return {"q", "1/angstrom", Layout::CanSas};
    return {"q", "1/nm", Layout::CanSas};
}

SeriesWriter::SeriesWriter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SeriesWriter::SeriesWriter(SeriesWriter &&) noexcept = default;
SeriesWriter &SeriesWriter::operator=(SeriesWriter &&) noexcept = default;
SeriesWriter::~SeriesWriter()
{
    // The result is dropped here, so a caller who must know whether the last flush worked calls
    // close() first.
    close();
}

std::variant<SeriesWriter, std::string> SeriesWriter::create(const std::string &path,
                                                             const SeriesDescription &description)
{
    try {
        // Taken before any handle is made, so on an early return the handles are released while
        // the lock is still held.
        h5::LibraryLock lock;
        h5::quietErrors();
        // Checked before H5F_ACC_TRUNC empties an existing file, so a text that is too long leaves
        // that file as it was. 511 bytes pass, 512 do not.
        if (description.userBlock.size() >= kUserBlockBytes)
            return path + ": the text before the data is longer than " + std::to_string(kUserBlockBytes - 1) + " bytes";
        h5::Plist creation(H5Pcreate(H5P_FILE_CREATE));
        if (!description.userBlock.empty())
            H5Pset_userblock(creation.get(), kUserBlockBytes);
        auto impl = std::make_unique<Impl>();
        impl->file = h5::File(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, creation.get(), unlockedAccess().get()));
        if (!impl->file)
            return path + " cannot be created: " + h5::lastError();
        if (std::string error = build(*impl, description); !error.empty())
            return path + ": " + error;
        if (!description.userBlock.empty())
            if (std::string error = writeUserBlock(path, description.userBlock); !error.empty())
                return path + " cannot be written: " + error;
        // Moving into the variant leaves this temporary without an Impl, so the close() in its
        // destructor returns at once.
        return SeriesWriter(std::move(impl));
    } catch (const std::exception &e) {
        return path + ": " + e.what();
    }
}

std::variant<SeriesWriter, std::string> SeriesWriter::reopen(const std::string &path)
{
    try {
        h5::LibraryLock lock;
        h5::quietErrors();
        auto impl = std::make_unique<Impl>();
        impl->file = h5::File(H5Fopen(path.c_str(), H5F_ACC_RDWR, unlockedAccess().get()));
        if (!impl->file)
            return path + " cannot be opened: " + h5::lastError();
        if (std::string error = attach(*impl); !error.empty())
            return path + ": " + error;
        return SeriesWriter(std::move(impl));
    } catch (const std::exception &e) {
        return path + ": " + e.what();
    }
}

std::string SeriesWriter::append(const SeriesRow &row)
{
    // Holds after close() and also for a writer that was moved from.
    if (!m_impl || !m_impl->file)
        return "the file is closed";
    // appendRow() reads `width` values through a bare pointer, so a shorter span would be read
    // past its end.
    if (row.intensity.size() != m_impl->width || row.sigma.size() != m_impl->width)
        return "a pattern of " + std::to_string(row.intensity.size()) + " bins does not fit an axis of " +
               std::to_string(m_impl->width);
    h5::LibraryLock lock;
    const std::size_t at = m_impl->rows;
    // Points into `row.source`, which must stay unchanged until the write below is done.
    const char *source = row.source.c_str();
    // The row counts as written once every dataset holds it; a reader sees the shorter length until then.
    const bool ok =
        h5w::appendRow(m_impl->intensity.get(), H5T_NATIVE_DOUBLE, m_impl->width, at, row.intensity.data()) &&
        h5w::appendRow(m_impl->sigma.get(), H5T_NATIVE_DOUBLE, m_impl->width, at, row.sigma.data()) &&
        h5w::appendRow(m_impl->frame.get(), H5T_NATIVE_INT64, 0, at, &row.frame) &&
        h5w::appendRow(m_impl->source.get(), m_impl->text.get(), 0, at, &source) &&
        H5Fflush(m_impl->file.get(), H5F_SCOPE_GLOBAL) >= 0;
    // `rows` has not moved, so the next append() writes the same index again, over whatever part
    // of this row was stored.
    if (!ok)
        return "row " + std::to_string(at) + " cannot be written: " + h5::lastError();
    m_impl->rows = at + 1;
    return {};
}

std::size_t SeriesWriter::rows() const
{
    // Still gives the count after close(), which keeps the Impl; a moved-from writer gives 0.
    return m_impl ? m_impl->rows : 0;
}

std::string SeriesWriter::close()
{
    // Makes a second call harmless, including the one from the destructor after an explicit
    // close().
    if (!m_impl || !m_impl->file)
        return {};
    h5::LibraryLock lock;
    // By default HDF5 keeps a file open underneath while objects in it are open, so the datasets
    // go before the file handle.
    m_impl->intensity.reset();
    m_impl->sigma.reset();
    m_impl->frame.reset();
    m_impl->source.reset();
    m_impl->text.reset();
    // The result is kept rather than returned at once, so the file handle is released even when
    // the flush fails.
    const herr_t flushed = H5Fflush(m_impl->file.get(), H5F_SCOPE_GLOBAL);
    m_impl->file.reset();
    return flushed < 0 ? "the file cannot be written: " + h5::lastError() : std::string();
}

} // namespace ombrix::nexus
