/*
 * Opens HDF5 stacks of detector frames and hands out single frames as arrays. openImpl finds the
 * datasets that make up the stack; openSegment checks a dataset and chooses between decoding raw
 * chunks here and reading through the library. Segments lie in frame order, so frame() finds its
 * dataset by subtracting segment lengths. Shape and type come from the first segment and bind the
 * later ones. Library calls and the closing of handles belong under the process-wide lock; raw
 * chunks are decompressed after it is released.
 */
#include "h5stack.h"

#include "byteorder.h"
#include "h5stackimpl.h"
#include "imagereaders.h"
#include "readerguard.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace framekit {

using ombrix::DType;
using ombrix::NdArray;

namespace {

// Call it while the library lock is still held: the end of a thread's outermost lock clears the
// error stack that lastError() reads.
std::string withLibraryReason(std::string text)
{
    const std::string reason = h5::lastError();
    return reason.empty() ? text : text + " (" + reason + ")";
}

// The master's links /entry/data/data_NNNNNN in the order of their numbers.
std::vector<std::string> masterLinks(hid_t file)
{
    std::vector<std::string> names;
    if (!h5::isGroup(file, "/entry/data"))
        return names;
    h5::Group group(H5Gopen2(file, "/entry/data", H5P_DEFAULT));
    auto collect = [](hid_t, const char *name, const H5L_info_t *, void *data) -> herr_t {
        const std::string_view n(name);
        if (n.size() > 5 && n.starts_with("data_") &&
            std::all_of(n.begin() + 5, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            static_cast<std::vector<std::string> *>(data)->emplace_back(n);
        return 0;
    };
    if (group)
        H5Literate(group.get(), H5_INDEX_NAME, H5_ITER_INC, nullptr, collect, &names);
    // Equal widths sort by text; a writer that let numbers grow past six digits sorts by length first.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return std::pair(a.size(), a) < std::pair(b.size(), b); });
    for (std::string &name : names)
        name = "/entry/data/" + name;
    return names;
}

// The root is dropped before the slash goes on, so "/" and "entry" give "/entry" and not
// "//entry".
std::string childPath(const std::string &group, const std::string &name)
{
    std::string path = group == "/" ? std::string() : group;
    path += '/';
    path += name;
    return path;
}

// The dataset a NeXus group names through its "signal" attribute, or the group's path when it is none.
std::string signalOf(hid_t file, const std::string &path)
{
    if (!h5::isGroup(file, path))
        return path;
    const auto signal = h5::textAttribute(file, path, "signal");
    return signal ? childPath(path, *signal) : path;
}

// The default NXdata's signal: the "default" attributes from the root down, at most a few levels.
std::optional<std::string> nexusDefault(hid_t file)
{
    std::string path = "/";
    // With the defaults "entry" and then "data", path goes from "/" to "/entry" to "/entry/data".
    // The bound ends the walk in a file whose defaults lead round in a circle.
    for (int level = 0; level < 4; ++level) {
        const auto next = h5::textAttribute(file, path, "default");
        if (!next)
            break;
        path = childPath(path, *next);
    }
    if (path == "/")
        return std::nullopt;
    const std::string signal = signalOf(file, path);
    return h5::isDataset(file, signal) ? std::optional(signal) : std::nullopt;
}

std::string fullPath(const std::string &path)
{
    return path.starts_with('/') ? path : std::string(1, '/').append(path);
}

// Opens one dataset of frames and decides how its frames are read. The first dataset sets the frame shape
// and type; later ones must match them.
std::variant<StackSegment, std::string> openSegment(FrameStack::Impl &stack, const std::string &path)
{
    StackSegment seg;
    seg.path = path;
    if (!h5::exists(stack.file.get(), path)) {
        if (const auto linked = h5::externalLinkFile(stack.file.get(), path))
            return "the data file " + *linked + " that " + path + " links to is missing or unreadable";
        return path + " does not exist";
    }
    seg.set = h5::Dataset(H5Dopen2(stack.file.get(), path.c_str(), H5P_DEFAULT));
    if (!seg.set)
        return withLibraryReason(path + " cannot be opened");
    h5::Type type(H5Dget_type(seg.set.get()));
    const std::optional<DType> dtype = h5stack::frameType(type.get());
    if (!dtype)
        return path + " holds neither integers nor floats of a size frames have";
    h5::Space space(H5Dget_space(seg.set.get()));
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank != 2 && rank != 3)
        return path + " has " + std::to_string(std::max(rank, 0)) + " dimensions; frames need 2 or 3";
    // For two dimensions the extent goes in from the second entry on and the first stays 1: a
    // [512, 1024] dataset becomes {1, 512, 1024}, one frame.
    hsize_t dims[3] = {1, 0, 0};
    H5Sget_simple_extent_dims(space.get(), rank == 3 ? dims : dims + 1, nullptr);
    seg.frameIs2d = rank == 2;
    seg.frames = static_cast<std::size_t>(dims[0]);
    // frameBytes() multiplies these numbers without a check of its own, so the size of a frame is
    // bounded here.
    if (!detail::imageBytes(dims[1], dims[2], ombrix::dtypeSize(*dtype)))
        return path + " has frames larger than 2 GiB";
    if (stack.segments.empty()) {
        stack.rows = static_cast<std::size_t>(dims[1]);
        stack.cols = static_cast<std::size_t>(dims[2]);
        stack.type = *dtype;
    } else if (dims[1] != stack.rows || dims[2] != stack.cols || *dtype != stack.type) {
        return path + " holds frames of another shape or type than " + stack.segments.front().path;
    }

    h5::Plist create(H5Dget_create_plist(seg.set.get()));
    const int filters = H5Pget_nfilters(create.get());
    // Without filters the loop does nothing and the library reads the frames. A filter decoded
    // here must be the only one, as a second would have to be undone too; it needs no plugin.
    // Every other filter must be available to the library. For bitshuffle the fifth parameter
    // decides, so cdCount has to show that there is one.
    for (int k = 0; k < filters; ++k) {
        unsigned flags = 0, cd[8] = {};
        std::size_t cdCount = 8;
        char name[64] = {};
        const H5Z_filter_t id = H5Pget_filter2(create.get(), static_cast<unsigned>(k), &flags, &cdCount, cd,
                                               sizeof name, name, nullptr);
        const bool direct = filters == 1 && (id == kFilterLz4 || (id == kFilterBitshuffle && cdCount >= 5 && cd[4] == 2));
        if (direct)
            seg.directCodec = id == kFilterLz4 ? ChunkCodec::Lz4 : ChunkCodec::BitshuffleLz4;
        else if (id < 0 || H5Zfilter_avail(id) <= 0)
            return path + " is compressed with HDF5 filter " + std::to_string(id) + (name[0] ? " (" + std::string(name) + ")" : "") +
                   ", which this program does not read";
    }
    if (seg.directCodec) {
        // A raw chunk can stand for a frame only when it has exactly its shape: for [100, 512,
        // 1024], chunks of [1, 512, 1024] qualify and chunks of [10, 512, 1024] do not.
        hsize_t chunk[3] = {0, 0, 0};
        const int chunkRank = H5Pget_chunk(create.get(), 3, chunk);
        const bool oneFrame = chunkRank == rank && (rank == 2 ? chunk[0] == dims[1] && chunk[1] == dims[2]
                                                              : chunk[0] == 1 && chunk[1] == dims[1] && chunk[2] == dims[2]);
        if (!oneFrame) {
            // The filter loop let this codec pass without asking for the library's filter, so that
            // question comes up here, before the reading is left to the library.
            if (H5Zfilter_avail(seg.directCodec == ChunkCodec::Lz4 ? kFilterLz4 : kFilterBitshuffle) <= 0)
                return path + " holds LZ4-compressed chunks of other than one frame, which this program does not read";
            seg.directCodec.reset();
        }
        // Raw chunks keep the file's byte order: big-endian uint16 on a little-endian machine
        // gives true != false and is swapped. readThroughLibrary needs no such step, since H5Dread
        // converts to the native type.
        const H5T_order_t order = H5Tget_order(type.get());
        seg.swapBytes = ombrix::dtypeSize(*dtype) > 1 &&
                        (order == H5T_ORDER_BE) != (std::endian::native == std::endian::big);
    }
    return seg;
}

// Adds the master's data links not taken yet while they open; a link whose file is missing or not
// complete yet ends the list until the next refresh, with the reason in `pending`.
void addMasterSegments(FrameStack::Impl &stack)
{
    stack.pending.clear();
    // The number of segments is also the index of the next link: with two taken, masterLinks[2]
    // comes next. This relies on the links already taken staying at the front in the same order.
    while (stack.segments.size() < stack.masterLinks.size()) {
        auto seg = openSegment(stack, stack.masterLinks[stack.segments.size()]);
        if (auto *error = std::get_if<std::string>(&seg)) {
            // Going on past a failed link would number the frames after it wrongly and shift them
            // once the missing file appears.
            stack.pending = *error;
            return;
        }
        stack.segments.push_back(std::get<StackSegment>(std::move(seg)));
    }
}

// The H5T_NATIVE names are macros that first make sure the library is initialised, so call this
// under the library lock.
hid_t memoryType(DType type)
{
    return ombrix::dispatchDType(type, [](auto tag) -> hid_t {
        using T = decltype(tag);
        if constexpr (std::is_same_v<T, float>)
            return H5T_NATIVE_FLOAT;
        else if constexpr (std::is_same_v<T, double>)
            return H5T_NATIVE_DOUBLE;
        else if constexpr (std::is_same_v<T, bool>)
            return H5T_NATIVE_UINT8;
        else if constexpr (std::is_signed_v<T>)
            return sizeof(T) == 1 ? H5T_NATIVE_INT8 : sizeof(T) == 2 ? H5T_NATIVE_INT16 : sizeof(T) == 4 ? H5T_NATIVE_INT32 : H5T_NATIVE_INT64;
        else
            return sizeof(T) == 1 ? H5T_NATIVE_UINT8 : sizeof(T) == 2 ? H5T_NATIVE_UINT16 : sizeof(T) == 4 ? H5T_NATIVE_UINT32 : H5T_NATIVE_UINT64;
    });
}

std::size_t frameBytes(const FrameStack::Impl &stack)
{
    return stack.rows * stack.cols * ombrix::dtypeSize(stack.type);
}

// Called under the library lock.
std::shared_ptr<std::byte[]> frameBuffer(const FrameStack::Impl &stack)
{
    return stack.frameBuffers.take(frameBytes(stack));
}

NdArray frameArray(const FrameStack::Impl &stack, std::shared_ptr<std::byte[]> buffer)
{
    return NdArray::adopt(stack.type, {stack.rows, stack.cols}, std::move(buffer), 0);
}

// Holds the library lock just long enough to fetch the stored bytes, so that several threads can
// decompress at the same time. It needs seg.directCodec set, which frame() checks.
std::variant<NdArray, std::string> readDirect(const StackSegment &seg, std::size_t local, const FrameStack::Impl &stack)
{
    const std::size_t frameSize = frameBytes(stack);
    std::shared_ptr<std::byte[]> buffer;
    // One buffer per thread, since it is still read after the lock is released; it keeps its
    // capacity from frame to frame.
    thread_local std::vector<std::byte> chunk;
    std::uint32_t filterMask = 0;
    {
        h5::LibraryLock lock;
        // A chunk is addressed by its first element: frame 7 lies at {7, 0, 0}. A two-dimensional
        // dataset starts from the second entry, so it gets {0, 0}.
        const hsize_t offset[3] = {local, 0, 0};
        const hsize_t *at = seg.frameIs2d ? offset + 1 : offset;
        hsize_t stored = 0;
        // A chunk that was never allocated has no stored bytes: in a dataset made for 100 frames
        // with the first 40 written, frame 40 ends here.
        if (H5Dget_chunk_storage_size(seg.set.get(), at, &stored) < 0 || stored == 0)
            return "frame " + std::to_string(local) + " of " + seg.path + " is not written yet";
        // LZ4 and its framing never grow a frame by more than a few per cent.
        if (stored > frameSize + frameSize / 16 + 65536)
            return "frame " + std::to_string(local) + " of " + seg.path + " has a chunk too large for its frame";
        // The limit was checked before this allocation, which a damaged size would otherwise set.
        // For 1024 x 1024 uint16 it is 2097152 + 131072 + 65536 = 2293760 bytes.
        chunk.resize(static_cast<std::size_t>(stored));
        if (H5Dread_chunk(seg.set.get(), H5P_DEFAULT, at, &filterMask, chunk.data()) < 0)
            return withLibraryReason("frame " + std::to_string(local) + " of " + seg.path + " cannot be read");
        buffer = frameBuffer(stack);
    }
    const std::span<std::byte> target(buffer.get(), frameSize);
    // Bit 0 belongs to the first filter, and openSegment allows direct decoding just for datasets
    // with a single one.
    if (filterMask & 1u) {
        // The writer stored this chunk without its filter.
        if (chunk.size() != frameSize)
            return "frame " + std::to_string(local) + " of " + seg.path + " is stored with a wrong size";
        std::memcpy(target.data(), chunk.data(), frameSize);
    } else if (std::string error = decodeChunk(*seg.directCodec, chunk, ombrix::dtypeSize(stack.type), target);
               !error.empty()) {
        return "frame " + std::to_string(local) + " of " + seg.path + ": " + error;
    }
    if (seg.swapBytes)
        detail::swapBytes(target.data(), stack.rows * stack.cols, ombrix::dtypeSize(stack.type));
    return frameArray(stack, std::move(buffer));
}

std::variant<NdArray, std::string> readThroughLibrary(const StackSegment &seg, std::size_t local,
                                                      const FrameStack::Impl &stack)
{
    // Held for the whole read, decompression included, so frames on this path are read one after
    // another. Being declared first, it also outlives the two dataspaces.
    h5::LibraryLock lock;
    std::shared_ptr<std::byte[]> buffer = frameBuffer(stack);
    h5::Space file(H5Dget_space(seg.set.get()));
    // Frame 7 selects start {7, 0, 0} and count {1, rows, columns}; skip drops the first entry
    // where there is no frame axis. The memory space has two dimensions either way, as HDF5
    // compares the number of selected elements, not the ranks.
    const hsize_t start[3] = {local, 0, 0}, count[3] = {1, stack.rows, stack.cols};
    const int skip = seg.frameIs2d ? 1 : 0;
    H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, start + skip, nullptr, count + skip, nullptr);
    h5::Space memory(H5Screate_simple(2, count + 1, nullptr));
    if (H5Dread(seg.set.get(), memoryType(stack.type), memory.get(), file.get(), H5P_DEFAULT, buffer.get()) < 0)
        return withLibraryReason("frame " + std::to_string(local) + " of " + seg.path + " cannot be read");
    return frameArray(stack, std::move(buffer));
}

// Tries the layouts in a fixed order: a dataset named in the address, the master's links, the
// default NXdata, then two usual paths. "a.h5::[3]" names no dataset, so it takes the search as
// well.
std::variant<FrameStack::Impl, std::string> openImpl(const std::string &address)
{
    const std::optional<StackAddress> where = parseStackAddress(address);
    if (!where)
        return address + " names no HDF5 file or dataset";
    // Declared first, so that the handles of a stack given up half-way are closed under the lock.
    h5::LibraryLock lock;
    FrameStack::Impl stack;
    stack.fileName = where->file;
    h5::quietErrors();
    if (H5Fis_hdf5(where->file.c_str()) <= 0)
        return where->file + " is missing or no HDF5 file";
    // A file that a detector writes in single-writer/multiple-reader mode opens for reading as it grows.
    stack.file = h5::File(H5Fopen(where->file.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT));
    if (!stack.file)
        stack.file = h5::File(H5Fopen(where->file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (!stack.file)
        return withLibraryReason(where->file + " cannot be opened");

    std::vector<std::string> paths;
    if (!where->dataset.empty()) {
        stack.layout = "dataset";
        paths.push_back(signalOf(stack.file.get(), fullPath(where->dataset)));
    } else if (stack.masterLinks = masterLinks(stack.file.get()); !stack.masterLinks.empty()) {
        stack.layout = "master";
    } else if (auto nexus = nexusDefault(stack.file.get())) {
        stack.layout = "NeXus";
        paths.push_back(*nexus);
    } else {
        stack.layout = "NeXus";
        for (const char *known : {"/entry/instrument/detector/data", "/entry/data/data"})
            if (paths.empty() && h5::isDataset(stack.file.get(), known))
                paths.emplace_back(known);
        if (paths.empty())
            return where->file + " holds no frames where detectors put them (/entry/data/data_NNNNNN, the default "
                                 "NXdata, /entry/instrument/detector/data); name the dataset as FILE::/path";
    }
    if (stack.layout == "master") {
        // The first data file must be there; later ones may follow while the detector writes.
        addMasterSegments(stack);
        if (stack.segments.empty())
            return where->file + ": " + stack.pending;
    } else {
        auto seg = openSegment(stack, paths.front());
        if (auto *error = std::get_if<std::string>(&seg))
            return where->file + ": " + *error;
        stack.segments.push_back(std::get<StackSegment>(std::move(seg)));
    }
    // Must follow the first segment: the pixel mask is compared with rows and cols, which
    // openSegment has set by now.
    h5stack::readDetector(stack);
    return stack;
}

} // namespace

FrameStack::FrameStack(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FrameStack::FrameStack(FrameStack &&) noexcept = default;
FrameStack &FrameStack::operator=(FrameStack &&) noexcept = default;
FrameStack::~FrameStack()
{
    // A moved-from stack has nothing to close. The reset stands inside the lock's scope, since the
    // member's own destruction would come after the lock is released.
    if (m_impl) {
        h5::LibraryLock lock;
        m_impl.reset();
    }
}

std::variant<FrameStack, std::string> FrameStack::open(const std::string &address)
{
    try {
        auto impl = openImpl(address);
        if (auto *error = std::get_if<std::string>(&impl))
            return *error;
        // Moving empties the handles left in the variant, so its destruction outside the lock
        // calls no HDF5 close function.
        return FrameStack(std::make_unique<Impl>(std::get<Impl>(std::move(impl))));
    } catch (...) {
        h5::LibraryLock lock;
        return ombrix::currentExceptionReason();
    }
}

std::size_t FrameStack::frameCount() const
{
    std::size_t n = 0;
    for (const StackSegment &seg : m_impl->segments)
        n += seg.frames;
    return n;
}

std::size_t FrameStack::rows() const
{
    return m_impl->rows;
}

std::size_t FrameStack::cols() const
{
    return m_impl->cols;
}

DType FrameStack::dtype() const
{
    return m_impl->type;
}

std::string FrameStack::layout() const
{
    return m_impl->layout;
}

std::string FrameStack::dataPaths() const
{
    std::string text;
    for (const StackSegment &seg : m_impl->segments)
        text += (text.empty() ? "" : ", ") + seg.path;
    return text;
}

std::variant<NdArray, std::string> FrameStack::frame(std::size_t index) const
{
    try {
        // With segments of 100 and 50 frames, index 120 fails the first test, becomes 20 and is
        // read from the second. Index 150 passes both and falls through to the message.
        std::size_t local = index;
        for (const StackSegment &seg : m_impl->segments) {
            if (local < seg.frames)
                return seg.directCodec ? readDirect(seg, local, *m_impl) : readThroughLibrary(seg, local, *m_impl);
            local -= seg.frames;
        }
        return "frame " + std::to_string(index) + " is beyond the " + std::to_string(frameCount()) +
               " frames of " + m_impl->fileName;
    } catch (...) {
        return ombrix::currentExceptionReason();
    }
}

// Changes the segments that frame() walks without a lock, so do not let the two run at once on one
// stack.
std::string FrameStack::refresh()
{
    try {
        h5::LibraryLock lock;
        for (StackSegment &seg : m_impl->segments) {
            // Drops the library's cached view of the dataset; a dataspace taken before this would
            // still show the old extent.
            H5Drefresh(seg.set.get());
            h5::Space space(H5Dget_space(seg.set.get()));
            hsize_t dims[3] = {1, 0, 0};
            if (!seg.frameIs2d && H5Sget_simple_extent_dims(space.get(), dims, nullptr) == 3)
                seg.frames = static_cast<std::size_t>(dims[0]);
        }
        if (m_impl->layout == "master") {
            m_impl->masterLinks = masterLinks(m_impl->file.get());
            addMasterSegments(*m_impl);
        }
        return m_impl->pending;
    } catch (...) {
        return ombrix::currentExceptionReason();
    }
}

const std::string &FrameStack::pending() const
{
    return m_impl->pending;
}

const NdArray &FrameStack::pixelMask() const
{
    return m_impl->mask;
}

const DetectorInfo &FrameStack::detectorInfo() const
{
    return m_impl->info;
}

} // namespace framekit
