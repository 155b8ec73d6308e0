/*
 * Writes frames into a growing set of HDF5 files that a reader can follow while they are written.
 * DetectorSeries::create writes the master once, with the pixel mask and an external link for each
 * data file expected; the data files come later, from append. It compresses a frame itself, starts
 * a new file when there is none or the current one is full, extends the dataset by one frame,
 * stores the bytes as one chunk and flushes. Impl holds the current file, its number and its fill
 * count. The public methods take LibraryLock around their HDF5 work; the helpers rely on that.
 */
#include "stackseries.h"

#include "h5handle.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <lz4.h>

namespace ombrix::demo {

namespace h5 = framekit::h5;

namespace {

constexpr unsigned kBitshuffleFilter = 32008;
constexpr std::size_t kBlockBytes = 8192; // bitshuffle's default block

// Fixes the byte order whatever the host's: 8192 in 4 bytes becomes 00 00 20 00.
void bigEndian(std::string &out, std::uint64_t value, int bytes)
{
    for (int k = bytes - 1; k >= 0; --k)
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// Row r = 8 * byte + bit of the block holds that bit of each element, element k at bit k % 8 of byte k / 8.
void bitShuffle(const unsigned char *in, unsigned char *out, std::size_t count, std::size_t elementSize)
{
    // count must be a multiple of 8. With 2048 int32 elements a row has 256 bytes; bit 3 of byte 0
    // of element 10 lands in row 3, byte 1, bit 2.
    const std::size_t rowBytes = count / 8;
    // The loop only sets bits, and the caller reuses the buffer, so the old block must be cleared.
    std::memset(out, 0, rowBytes * 8 * elementSize);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t b = 0; b < elementSize; ++b) {
            const unsigned value = in[k * elementSize + b];
            for (unsigned bit = 0; bit < 8 && value >> bit; ++bit)
                if ((value >> bit) & 1U)
                    out[(8 * b + bit) * rowBytes + k / 8] |= static_cast<unsigned char>(1U << (k % 8));
        }
}

std::string dataFileName(const std::string &name, std::size_t number)
{
    char text[32];
    std::snprintf(text, sizeof text, "_data_%06zu.h5", number);
    return name + text;
}

std::string linkName(std::size_t number)
{
    char text[32];
    std::snprintf(text, sizeof text, "data_%06zu", number);
    return text;
}

h5::Group makeGroups(hid_t file, const std::string &path)
{
    h5::Plist create(H5Pcreate(H5P_LINK_CREATE));
    H5Pset_create_intermediate_group(create.get(), 1);
    return h5::Group(H5Gcreate2(file, path.c_str(), create.get(), H5P_DEFAULT, H5P_DEFAULT));
}

std::string writeMaster(const std::string &path, const std::string &name, const NdArray &mask, std::size_t files)
{
    h5::File file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    if (!file)
        return path + ": cannot be created";
    const h5::Group data = makeGroups(file.get(), "/entry/data");
    // An external link stores names only, so its target need not exist yet. The file name has no
    // folder, which lets HDF5 look beside the master.
    for (std::size_t k = 1; k <= files; ++k)
        if (H5Lcreate_external(dataFileName(name, k).c_str(), "/entry/data/data", data.get(), linkName(k).c_str(),
                               H5P_DEFAULT, H5P_DEFAULT) < 0)
            return path + ": cannot be written";
    const h5::Group specific = makeGroups(file.get(), "/entry/instrument/detector/detectorSpecific");
    const NdArray pixels = mask.astype(DType::UInt32);
    const std::array<hsize_t, 2> shape{pixels.dim(0), pixels.dim(1)};
    const h5::Space space(H5Screate_simple(2, shape.data(), nullptr));
    const h5::Dataset dataset(
        H5Dcreate2(specific.get(), "pixel_mask", H5T_STD_U32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!dataset ||
        H5Dwrite(dataset.get(), H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, pixels.data<std::uint32_t>()) < 0)
        return path + ": cannot be written";
    return {};
}

} // namespace

// The chunk is the raw size in 8 bytes, the block size in 4, then each block's packed size and LZ4
// data, then up to 7 elements uncompressed. A 1043 x 981 int32 frame has 1023183 elements: 499
// blocks of 2048, one of 1224 and 7 left over.
std::string bitshuffleLz4Chunk(const NdArray &frame)
{
    const std::size_t elementSize = dtypeSize(frame.dtype());
    const std::size_t elements = frame.size();
    const auto *in = static_cast<const unsigned char *>(frame.rawData());
    std::string out;
    bigEndian(out, elements * elementSize, 8);
    bigEndian(out, kBlockBytes, 4);
    const std::size_t blockElements = kBlockBytes / elementSize;
    std::vector<unsigned char> shuffled(blockElements * elementSize);
    std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kBlockBytes))));
    std::size_t done = 0;
    while (elements - done >= 8) {
        std::size_t count = std::min(blockElements, elements - done);
        count -= count % 8;
        bitShuffle(in + done * elementSize, shuffled.data(), count, elementSize);
        const int size = LZ4_compress_default(reinterpret_cast<const char *>(shuffled.data()), packed.data(),
                                              static_cast<int>(count * elementSize), static_cast<int>(packed.size()));
        bigEndian(out, static_cast<std::uint64_t>(size), 4);
        out.append(packed.data(), static_cast<std::size_t>(size));
        done += count;
    }
    out.append(reinterpret_cast<const char *>(in + done * elementSize), (elements - done) * elementSize);
    return out;
}

struct DetectorSeries::Impl
{
    std::filesystem::path folder;
    std::string name;
    std::size_t rows = 0, cols = 0, framesPerFile = 1;
    // fileNumber is 0 until the first append; inFile is both the number of frames in the current
    // file and the index of the next one.
    std::size_t fileNumber = 0, inFile = 0;
    h5::File file;
    h5::Dataset data;

    std::string startFile()
    {
        data.reset();
        file.reset();
        ++fileNumber;
        inFile = 0;
        const std::string path = (folder / dataFileName(name, fileNumber)).string();
        h5::Plist access(H5Pcreate(H5P_FILE_ACCESS));
        H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        file = h5::File(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()));
        if (!file)
            return path + ": cannot be created";
        const h5::Group group = makeGroups(file.get(), "/entry/data");
        // One chunk holds exactly one frame, so append can store a frame without touching others;
        // the first dimension starts at 0 and has no limit.
        const std::array<hsize_t, 3> none{0, rows, cols}, most{H5S_UNLIMITED, rows, cols}, chunk{1, rows, cols};
        const h5::Space space(H5Screate_simple(3, none.data(), most.data()));
        h5::Plist create(H5Pcreate(H5P_DATASET_CREATE));
        // The filter's parameters as detectors store them (version, element size, block size 0 = default,
        // LZ4). Chunks are written as they are stored, so the filter's plugin is not needed; when it is there,
        // it adds the version and element size in front of the block size and LZ4 by itself.
        const std::array<unsigned, 5> parameters{0, 3, 4, 0, 2};
        const bool pluginAddsVersion = H5Zfilter_avail(kBitshuffleFilter) > 0;
        H5Pset_chunk(create.get(), 3, chunk.data());
        H5Pset_filter(create.get(), kBitshuffleFilter, H5Z_FLAG_OPTIONAL, pluginAddsVersion ? 2 : parameters.size(),
                      pluginAddsVersion ? parameters.data() + 3 : parameters.data());
        data = h5::Dataset(
            H5Dcreate2(group.get(), "data", H5T_STD_I32LE, space.get(), H5P_DEFAULT, create.get(), H5P_DEFAULT));
        // Comes last, since no group or dataset can be added in SWMR mode; from here readers may
        // open the file while it grows.
        if (!data || H5Fstart_swmr_write(file.get()) < 0)
            return path + ": cannot be written";
        return {};
    }
};

std::variant<DetectorSeries, std::string> DetectorSeries::create(const std::string &folder, const std::string &name,
                                                                 const NdArray &mask, std::size_t frames,
                                                                 std::size_t framesPerFile)
{
    h5::LibraryLock lock;
    h5::quietErrors();
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    impl->name = name;
    impl->rows = mask.dim(0);
    impl->cols = mask.dim(1);
    impl->framesPerFile = std::max<std::size_t>(1, framesPerFile);
    // Rounds up: 45 frames at 20 a file need 3 files, the last one partly filled.
    const std::size_t files = (frames + impl->framesPerFile - 1) / impl->framesPerFile;
    const std::string master = (impl->folder / (name + "_master.h5")).string();
    if (std::string error = writeMaster(master, name, mask, files); !error.empty())
        return error;
    return DetectorSeries(std::move(impl));
}

DetectorSeries::DetectorSeries(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
DetectorSeries::DetectorSeries(DetectorSeries &&) noexcept = default;
DetectorSeries &DetectorSeries::operator=(DetectorSeries &&) noexcept = default;
// A moved-from object has no Impl. The handles are reset here because the lock is gone by the time
// m_impl itself is destroyed.
DetectorSeries::~DetectorSeries()
{
    if (!m_impl)
        return;
    h5::LibraryLock lock;
    m_impl->data.reset();
    m_impl->file.reset();
}

std::string DetectorSeries::append(const NdArray &frame)
{
    Impl &s = *m_impl;
    // H5Dwrite_chunk below takes the bytes as they are, so a frame of another type or shape must
    // be stopped here.
    if (frame.dtype() != DType::Int32 || frame.ndim() != 2 || frame.dim(0) != s.rows || frame.dim(1) != s.cols)
        return "the frame is not int32 of the series' shape";
    const std::string chunk = bitshuffleLz4Chunk(frame);
    h5::LibraryLock lock;
    if (!s.file || s.inFile == s.framesPerFile)
        if (std::string error = s.startFile(); !error.empty())
            return error;
    const std::array<hsize_t, 3> extent{s.inFile + 1, s.rows, s.cols}, at{s.inFile, 0, 0};
    // Grow, write and flush in this order: the chunk needs an extent that covers it, and the flush
    // brings the frame to the readers. The filter mask 0 says that the filter was applied, though
    // HDF5 did not run it.
    if (H5Dset_extent(s.data.get(), extent.data()) < 0 ||
        H5Dwrite_chunk(s.data.get(), H5P_DEFAULT, 0, at.data(), chunk.size(), chunk.data()) < 0 ||
        H5Dflush(s.data.get()) < 0)
        return dataFileName(s.name, s.fileNumber) + ": the frame cannot be written: " + h5::lastError();
    ++s.inFile;
    return {};
}

} // namespace ombrix::demo
