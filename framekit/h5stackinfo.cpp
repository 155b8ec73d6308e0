// Addresses of stacks, what a detector says about itself, and frames of a stack as images.
#include "h5stack.h"

#include "h5stackimpl.h"
#include "imagereaders.h"
#include "readerguard.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace framekit {

using ombrix::DType;
using ombrix::NdArray;

bool isStackName(std::string_view name)
{
    for (std::string_view ext : {".h5", ".hdf5", ".hdf", ".nxs", ".nx5"})
        if (name.size() > ext.size() && detail::equalsNoCase(name.substr(name.size() - ext.size()), ext))
            return true;
    return false;
}

std::string stackName(std::string_view file)
{
    // "/data/run7_master.h5" has the stem "run7_master" and gives "run7". A file called just
    // "_master.h5" keeps its stem, so cutting the suffix cannot leave an empty name.
    std::string name = std::filesystem::path(file).stem().string();
    if (name.size() > 7 && name.ends_with("_master"))
        name.resize(name.size() - 7);
    return name;
}

// "run.h5::/entry/data[3]" gives the file "run.h5", the dataset "/entry/data" and frame 3. The
// last "::" divides, so a file name may hold one itself, and where there is one no extension is
// asked for.
std::optional<StackAddress> parseStackAddress(std::string_view text)
{
    StackAddress address;
    const std::size_t split = text.rfind("::");
    if (split == std::string_view::npos) {
        if (!isStackName(text))
            return std::nullopt;
        address.file = std::string(text);
        return address;
    }
    address.file = std::string(text.substr(0, split));
    std::string_view path = text.substr(split + 2);
    if (address.file.empty())
        return std::nullopt;
    if (path.ends_with(']')) {
        const std::size_t open = path.rfind('[');
        if (open == std::string_view::npos)
            return std::nullopt;
        // In "/d[12]" the bracket opens at index 2 of 6 characters, so 6 - 2 - 2 = 2 digits
        // remain; "[]" leaves none and is refused below.
        const std::string_view digits = path.substr(open + 1, path.size() - open - 2);
        std::size_t frame = 0;
        // from_chars takes no sign or blank for an unsigned number and reports overflow; comparing
        // end with the end of the digits refuses "3x", which it would read as 3.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        address.frame = frame;
        path = path.substr(0, open);
    }
    address.dataset = std::string(path);
    // "a.h5::[3]" passes and leaves the dataset to be searched for; "a.h5::" picks nothing and is
    // refused.
    if (address.dataset.empty() && !address.frame)
        return std::nullopt;
    return address;
}

namespace h5stack {

// Needs the library lock. A 3-byte integer, a 2-byte float, a string or a compound gives nothing,
// and openSegment then turns the dataset down. Byte order plays no part in the choice.
std::optional<DType> frameType(hid_t type)
{
    const std::size_t size = H5Tget_size(type);
    switch (H5Tget_class(type)) {
    case H5T_INTEGER: {
        const bool isSigned = H5Tget_sign(type) == H5T_SGN_2;
        switch (size) {
        case 1:
            return isSigned ? DType::Int8 : DType::UInt8;
        case 2:
            return isSigned ? DType::Int16 : DType::UInt16;
        case 4:
            return isSigned ? DType::Int32 : DType::UInt32;
        case 8:
            return isSigned ? DType::Int64 : DType::UInt64;
        default:
            return std::nullopt;
        }
    }
    case H5T_FLOAT:
        if (size == 4 || size == 8)
            return size == 4 ? DType::Float32 : DType::Float64;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

namespace {

// The factor that turns a value in `units` into SI, or nothing for units we do not know.
std::optional<double> siFactor(const std::string &units, bool isTime)
{
    struct Unit
    {
        const char *name;
        double factor;
    };
    static constexpr std::array kLengths = {Unit{"", 1}, Unit{"m", 1}, Unit{"meter", 1}, Unit{"metre", 1},
                                            Unit{"mm", 1e-3}, Unit{"um", 1e-6}, Unit{"micron", 1e-6},
                                            Unit{"nm", 1e-9}, Unit{"A", 1e-10}, Unit{"angstrom", 1e-10},
                                            Unit{"\xc3\x85", 1e-10}};
    static constexpr std::array kTimes = {Unit{"", 1}, Unit{"s", 1}, Unit{"second", 1}, Unit{"ms", 1e-3},
                                          Unit{"us", 1e-6}};
    // Two tables keep the kinds apart: "ms" is 1e-3 for a time and unknown for a length. Case is
    // ignored, so "MM" counts as millimetre too.
    for (const Unit &u : isTime ? std::span<const Unit>(kTimes) : std::span<const Unit>(kLengths))
        if (units == u.name || detail::equalsNoCase(units, u.name))
            return u.factor;
    return std::nullopt;
}

std::optional<double> firstSi(hid_t file, std::initializer_list<const char *> paths, bool isTime)
{
    // The paths stand in order of preference; one that is missing, not finite or in an unknown
    // unit passes the turn to the next rather than give a wrongly scaled value. 150 with "mm"
    // becomes 150 * 1e-3 = 0.15.
    for (const char *path : paths) {
        const auto value = h5::numberWithUnits(file, path);
        if (!value || !std::isfinite(value->first))
            continue;
        if (const auto factor = siFactor(std::string(detail::trimmed(value->second)), isTime))
            return value->first * *factor;
    }
    return std::nullopt;
}

std::optional<double> firstPlain(hid_t file, std::initializer_list<const char *> paths)
{
    for (const char *path : paths)
        if (const auto value = h5::numberWithUnits(file, path); value && std::isfinite(value->first))
            return value->first;
    return std::nullopt;
}

// The pixel mask as 0/1 bytes, when the file has one of the frame shape.
NdArray readPixelMask(const FrameStack::Impl &stack)
{
    for (const char *path : {"/entry/instrument/detector/detectorSpecific/pixel_mask",
                             "/entry/instrument/detector/pixel_mask"}) {
        if (!h5::isDataset(stack.file.get(), path))
            continue;
        h5::Dataset set(H5Dopen2(stack.file.get(), path, H5P_DEFAULT));
        h5::Space space(H5Dget_space(set.get()));
        h5::Type type(H5Dget_type(set.get()));
        hsize_t dims[2] = {0, 0};
        // The rank is tested before the extent is fetched, because dims has room for two entries.
        // A mask of another shape could not be matched to the frame's pixels by index.
        if (H5Tget_class(type.get()) != H5T_INTEGER || H5Sget_simple_extent_ndims(space.get()) != 2 ||
            H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 2 || dims[0] != stack.rows ||
            dims[1] != stack.cols)
            continue;
        NdArray raw = NdArray::uninitialized(DType::UInt32, {stack.rows, stack.cols});
        if (H5Dread(set.get(), H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.mutableRawData()) < 0)
            continue;
        NdArray mask(DType::UInt8, {stack.rows, stack.cols});
        const std::uint32_t *in = raw.data<std::uint32_t>();
        std::uint8_t *out = mask.data<std::uint8_t>();
        // Mask values 0, 1 and 16 become 0, 1 and 1: any nonzero value counts as masked.
        for (std::size_t k = 0; k < mask.size(); ++k)
            out[k] = in[k] != 0;
        return mask;
    }
    return {};
}

} // namespace

// Runs from openImpl, under its library lock and after rows and cols are set; refresh() does not
// repeat it. Values the file lacks stay empty, and their absence does not make the open fail.
void readDetector(FrameStack::Impl &stack)
{
    const hid_t f = stack.file.get();
    DetectorInfo &info = stack.info;
    info.wavelength = firstSi(f,
                              {"/entry/instrument/beam/incident_wavelength",
                               "/entry/instrument/monochromator/wavelength", "/entry/sample/beam/incident_wavelength"},
                              false);
    info.distance =
        firstSi(f, {"/entry/instrument/detector/detector_distance", "/entry/instrument/detector/distance"}, false);
    info.beamCentreX = firstPlain(f, {"/entry/instrument/detector/beam_center_x"});
    info.beamCentreY = firstPlain(f, {"/entry/instrument/detector/beam_center_y"});
    info.pixelSizeX = firstSi(f, {"/entry/instrument/detector/x_pixel_size"}, false);
    info.pixelSizeY = firstSi(f, {"/entry/instrument/detector/y_pixel_size"}, false);
    info.countTime = firstSi(f, {"/entry/instrument/detector/count_time"}, true);
    stack.mask = readPixelMask(stack);
}

} // namespace h5stack

Header FrameStack::header() const
{
    Header h{{"layout", layout()},
             {"datasets", dataPaths()},
             {"frames", std::to_string(frameCount())},
             {"dtype", ombrix::dtypeName(dtype())},
             {"rows", std::to_string(rows())},
             {"columns", std::to_string(cols())}};
    auto add = [&](const char *key, const std::optional<double> &value) {
        if (value) {
            // Nine significant digits need at most 16 characters, as in -1.23456789e-308, so the
            // text fits; 0.000075 comes out as 7.5e-05.
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", *value);
            h.emplace_back(key, text);
        }
    };
    const DetectorInfo &i = detectorInfo();
    add("wavelength_m", i.wavelength);
    add("distance_m", i.distance);
    add("beam_center_x_px", i.beamCentreX);
    add("beam_center_y_px", i.beamCentreY);
    add("x_pixel_size_m", i.pixelSizeX);
    add("y_pixel_size_m", i.pixelSizeY);
    add("count_time_s", i.countTime);
    if (!pixelMask().isEmpty())
        h.emplace_back("pixel_mask", "yes");
    return h;
}

std::optional<double> saturationValue(DType type)
{
    // uint16 gives 65535 and int16 gives -1. For uint64 the maximum has no exact double and rounds
    // up to 2^64, so compare pixels in their own type, as blankSaturated does.
    return ombrix::dispatchDType(type, [](auto tag) -> std::optional<double> {
        using T = decltype(tag);
        if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, bool>)
            return std::nullopt;
        else if constexpr (std::is_signed_v<T>)
            return -1.0;
        else
            return static_cast<double>(std::numeric_limits<T>::max());
    });
}

std::optional<NdArray> blankSaturated(const NdArray &frame, const NdArray &mask)
{
    // An empty mask or one of another size is ignored, which also keeps the index used below
    // within the mask.
    const bool useMask = mask.size() == frame.size();
    return ombrix::dispatchDType(frame.dtype(), [&](auto tag) -> std::optional<NdArray> {
        using T = decltype(tag);
        if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, bool>) {
            return std::nullopt;
        } else {
            // The complement is taken unsigned and then cast: 65535 for uint16, -1 for int16.
            const T full = static_cast<T>(~std::make_unsigned_t<T>(0));
            const T *p = frame.data<T>();
            std::size_t first = 0;
            // Looks for a saturated pixel that the mask leaves in. With uint8 pixels 255, 3, 255,
            // 7 and mask 1, 0, 0, 0 it stops at index 2; had the mask covered that one too, no
            // copy would be made.
            while (first < frame.size() && (p[first] != full || (useMask && mask.valueAt(first) != 0)))
                ++first;
            if (first == frame.size())
                return std::nullopt;
            // Integers have no NaN, hence float64. The loop compares the original integers and
            // starts at first, as saturated pixels before it are masked; masked ones after it
            // become NaN as well.
            NdArray out = frame.astype(DType::Float64);
            double *o = out.data<double>();
            for (std::size_t k = first; k < frame.size(); ++k)
                if (p[k] == full)
                    o[k] = std::numeric_limits<double>::quiet_NaN();
            return out;
        }
    });
}

OpenResult openStackFrame(const std::string &address)
{
    try {
        // A malformed address leaves where empty, but open() parses the same text and reports the
        // error before where is used. The index is taken from here because open() ignores it.
        const std::optional<StackAddress> where = parseStackAddress(address);
        auto opened = FrameStack::open(address);
        if (auto *error = std::get_if<std::string>(&opened))
            return detail::failure(*error);
        const FrameStack &stack = std::get<FrameStack>(opened);
        const std::size_t index = where && where->frame ? *where->frame : 0;
        auto frame = stack.frame(index);
        if (auto *error = std::get_if<std::string>(&frame))
            return detail::failure(*error);
        Image image;
        image.format = "HDF5";
        image.array = std::get<NdArray>(std::move(frame));
        image.header = stack.header();
        image.header.emplace_back("frame", std::to_string(index));
        return OpenResult{std::move(image), {}};
    } catch (...) {
        return detail::failure(ombrix::currentExceptionReason());
    }
}

} // namespace framekit
