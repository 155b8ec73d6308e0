/*
 * Writes and reads mask archives, applying one set of check functions in both directions so that a
 * record breaking the rules is refused before it is written as well as when it is read. Reading
 * first goes through openChecked, which validates the record and the required members, then takes
 * one of two routes: readRecord loads everything, while readMask looks only at the start of the
 * frame. The public readers wrap both routes in guardedMaskRead, which turns exceptions into error
 * texts.
 */
#include "maskfile.h"

#include "npy.h"
#include "readerguard.h"
#include "ziparchive.h"
#include "zipwriter.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ombrix {

namespace {

// These names are the file format: openChecked refuses an archive that lacks any of the first
// three, so renaming one would make existing files unreadable. The base member is optional.
constexpr char kRecordMember[] = "record.json";
constexpr char kMaskMember[] = "mask.npy";
constexpr char kFrameMember[] = "frame.npy";
constexpr char kBaseMember[] = "base.npy";
// Shapes are small JSON; a record beyond this is not one this program wrote.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t(64) << 20;
// How much of the frame member readMask asks for in order to parse its NPY header.
constexpr std::size_t kNpyHeaderPrefix = 64 * 1024;

// Joins the extents for error messages: a shape of {2048, 1024} gives "2048 x 1024", and an array
// without dimensions gives "a scalar".
std::string shapeText(const NdArray &a)
{
    std::string text;
    for (std::size_t extent : a.shape())
        text += (text.empty() ? "" : " x ") + std::to_string(extent);
    return text.empty() ? "a scalar" : text;
}

std::optional<std::string> checkMask(const NdArray &mask)
{
    if (mask.ndim() != 2 || mask.dtype() != DType::Int8)
        return "\"mask\" is not a 2-D int8 array (it is " + std::string(dtypeName(mask.dtype())) + ", " +
               shapeText(mask) + ")";
    return std::nullopt;
}

// Any element type is a frame, bool masks included.
std::optional<std::string> checkFrameKind(std::size_t ndim)
{
    // Taking only the number of dimensions lets readMask apply this rule from a parsed header,
    // with no frame array loaded.
    if (ndim != 2)
        return std::string("\"frame\" is not a 2-D array");
    return std::nullopt;
}

std::optional<std::string> checkRecordJson(const Json &record)
{
    if (!record.is_object())
        return std::string("its record is not a JSON object");
    // Presence is checked before the lookups below, because operator[] on a const Json object
    // requires the key to exist.
    for (const char *key : {"roi", "less", "more"})
        if (!record.contains(key))
            return "its record has no \"" + std::string(key) + "\"";
    const Json &roi = record["roi"];
    if (!roi.is_array())
        return std::string("\"roi\" is not a list");
    for (const Json &state : roi)
        if (!state.is_object())
            return std::string("\"roi\" holds an entry that is not a shape state");
    for (const char *key : {"less", "more"}) {
        const Json &value = record[key];
        // A threshold with a fractional type is refused even when its value is whole, so 3.0 fails
        // where 3 passes.
        if (!value.is_null() && !value.is_number_integer())
            return std::string(1, '"') + key + "\" is neither a whole number nor null";
        // The parser keeps non-negative integers as unsigned 64-bit, while threshold reads them as
        // signed. 9223372036854775807 passes; 9223372036854775808 would turn negative there and is
        // refused here.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::string(1, '"') + key + "\" is out of range";
    }
    return std::nullopt;
}

// The entries that later versions added; a file without them is read as before.
std::optional<std::string> checkAddedEntries(const Json &record)
{
    // Looked up with find because both entries are optional: writeMaskFile leaves them out when
    // they are empty.
    if (const auto operations = record.find("operations"); operations != record.end()) {
        if (!operations->is_array())
            return std::string("\"operations\" is not a list");
        for (const Json &name : *operations)
            if (!name.is_string() || std::none_of(std::begin(MASK_OPERATIONS), std::end(MASK_OPERATIONS),
                                                  [&](const char *known) { return name == known; }))
                return "\"operations\" holds an unknown operation " + name.dump();
    }
    if (const auto poni = record.find("poni"); poni != record.end() && !poni->is_string() && !poni->is_null())
        return std::string("\"poni\" is not a text");
    return std::nullopt;
}

// Relies on checkRecordJson having accepted the value, so that anything but null is an integer
// that fits.
std::optional<std::int64_t> threshold(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return value.get<std::int64_t>();
}

// The open zip travels with its checked record, so that the callers of openChecked can read the
// array members afterwards.
struct Archive
{
    framekit::ZipArchive zip;
    Json record;
};

// Opens the archive and checks the record and the presence of both arrays; the reason on failure.
std::optional<std::string> openChecked(framekit::ZipArchive zip, std::optional<Archive> &out)
{
    if (!zip.isOpen())
        return "not a mask file: " + zip.error();
    for (const char *member : {kRecordMember, kMaskMember, kFrameMember})
        if (!zip.contains(member))
            return "not a mask file: it has no \"" + std::string(member) + "\"";
    std::string error;
    // The size limit keeps a huge record member from being loaded into memory before its JSON is
    // even looked at.
    const std::optional<framekit::ZipMember> text = zip.read(kRecordMember, &error, kMaxRecordBytes);
    if (!text)
        return "the mask file is damaged: " + error;
    std::optional<Json> record = wire::parseLine(text->bytes());
    if (!record)
        return std::string("the mask file is damaged: its record is not JSON");
    if (const auto problem = checkRecordJson(*record))
        return "the mask file is damaged: " + *problem;
    // `out` is filled only here, after every check has passed, so callers may dereference it only
    // when no reason was returned.
    out.emplace(Archive{std::move(zip), std::move(*record)});
    return std::nullopt;
}

// Hands the member's buffer to the array by move, which matters for detector-sized frames. On
// failure the result is empty and `error` holds the reason, from the zip or from the NPY parsing.
std::optional<NdArray> readArray(const framekit::ZipArchive &zip, const char *member, std::string &error)
{
    std::optional<framekit::ZipMember> bytes = zip.read(member, &error);
    if (!bytes)
        return std::nullopt;
    std::string npyError;
    std::optional<NdArray> array = adoptNpy(std::move(bytes->data), bytes->size, &npyError);
    if (!array)
        error = std::string(1, '"') + member + "\" is not a readable array: " + npyError;
    return array;
}

} // namespace

std::optional<std::string> writeMaskFile(const std::string &path, const MaskRecord &record)
{
    Json json = Json::object();
    json["roi"] = record.roi;
    json["less"] = record.less ? Json(*record.less) : Json(nullptr);
    json["more"] = record.more ? Json(*record.more) : Json(nullptr);
    // All checks run before anything is written, so a refused record leaves an existing file at
    // `path` untouched.
    if (const auto problem = checkRecordJson(json))
        return "cannot write this mask: " + *problem;
    if (const auto problem = checkMask(record.mask))
        return "cannot write this mask: " + *problem;
    if (const auto problem = checkFrameKind(record.frame.ndim()))
        return "cannot write this mask: " + *problem;
    if (record.mask.shape() != record.frame.shape())
        return "cannot write this mask: the mask is " + shapeText(record.mask) + ", the frame " +
               shapeText(record.frame);

    if (record.base && (record.base->dtype() != DType::Int8 || record.base->shape() != record.frame.shape()))
        return "cannot write this mask: the base mask is not int8 of the frame's shape";
    // An entry that is not used is omitted rather than written empty, and the readers take its
    // absence as none.
    if (!record.operations.empty())
        json["operations"] = record.operations;
    if (!record.poni.empty())
        json["poni"] = record.poni;
    if (const auto problem = checkAddedEntries(json))
        return "cannot write this mask: " + *problem;

    const std::string text = wire::toJsonText(json);
    const auto bytesOf = [](const NdArray &a) {
        return std::string_view(static_cast<const char *>(a.rawData()), a.nbytes());
    };
    // The arrays' own bytes complete their NPY members on a little-endian machine; elsewhere they are
    // converted into a buffer first.
    const auto npyPieces = [&](const NdArray &a, std::string &header, std::string &whole) {
        // The order of the two pieces matters: NPY wants its header first, and writeZipFile treats
        // the last piece as the bulk to sample and compress.
        if constexpr (std::endian::native == std::endian::little) {
            header = npyHeader(a);
            return std::vector<std::string_view>{header, bytesOf(a)};
        }
        whole = toNpy(a);
        return std::vector<std::string_view>{whole};
    };
    // The members hold only views into `text`, these strings and the record's arrays, so all of
    // them must stay alive and unchanged until writeZipFile returns. Each array has its own slot,
    // because reusing a string would invalidate the views already taken from it.
    std::string headers[3], wholes[3];
    // The arrays are deflated at libdeflate's fastest level, each on its own core: a 16M-pixel file with a base
    // mask shrinks to a fifth of its arrays, the masks to almost nothing. A frame of noise, which deflating does
    // not shrink, is stored after one sample's try.
    std::vector<ZipMemberSource> members{
        {kRecordMember, {text}, true, 6},
        {kMaskMember, npyPieces(record.mask, headers[0], wholes[0]), true, 1},
        {kFrameMember, npyPieces(record.frame, headers[1], wholes[1]), true, 1},
    };
    if (record.base)
        members.push_back({kBaseMember, npyPieces(*record.base, headers[2], wholes[2]), true, 1});
    // The archive is built in a temporary file beside `path` and renamed over it at the end, so a
    // failed write leaves the previous mask file in place.
    return writeZipFile(path, members);
}

namespace {

// Whatever reading throws becomes the reason the file cannot be read.
template <class T, class Read> ReadResult<T> guardedMaskRead(Read &&read)
{
    try {
        // The callers open the archive inside `read`, so exceptions from opening are caught as
        // well as those from parsing and allocation.
        return read();
    } catch (...) {
        return {std::nullopt, "the mask file cannot be read: " + currentExceptionReason()};
    }
}

// Loads all arrays in full and fills the record only after the last check, so a damaged file never
// yields a partly filled one.
ReadResult<MaskRecord> readRecord(const std::string &path)
{
    std::optional<Archive> archive;
    if (auto problem = openChecked(framekit::ZipArchive::fromFile(path), archive))
        return {std::nullopt, std::move(*problem)};
    std::string error;
    std::optional<NdArray> mask = readArray(archive->zip, kMaskMember, error);
    if (!mask)
        return {std::nullopt, "the mask file is damaged: " + error};
    std::optional<NdArray> frame = readArray(archive->zip, kFrameMember, error);
    if (!frame)
        return {std::nullopt, "the mask file is damaged: " + error};
    if (auto problem = checkMask(*mask))
        return {std::nullopt, "the mask file is damaged: " + *problem};
    if (auto problem = checkFrameKind(frame->ndim()))
        return {std::nullopt, "the mask file is damaged: " + *problem};
    if (mask->shape() != frame->shape())
        return {std::nullopt, "the mask file is damaged: its mask and frame differ in shape"};
    const Json &json = archive->record;
    if (auto problem = checkAddedEntries(json))
        return {std::nullopt, "the mask file is damaged: " + *problem};
    std::optional<NdArray> base;
    // A file without a base mask is valid and leaves `base` empty; one that has a base must have
    // it readable, int8 and of the frame's shape.
    if (archive->zip.contains(kBaseMember)) {
        base = readArray(archive->zip, kBaseMember, error);
        if (!base)
            return {std::nullopt, "the mask file is damaged: " + error};
        if (base->dtype() != DType::Int8 || base->shape() != frame->shape())
            return {std::nullopt, "the mask file is damaged: its base mask is not int8 of the frame's shape"};
    }
    // The arrays are moved out from here on, so any check that uses `mask` or `frame` has to come
    // before this point.
    MaskRecord record;
    record.roi = json["roi"];
    record.less = threshold(json["less"]);
    record.more = threshold(json["more"]);
    record.mask = std::move(*mask);
    record.frame = std::move(*frame);
    if (const auto operations = json.find("operations"); operations != json.end())
        for (const Json &name : *operations)
            record.operations.push_back(name.get<std::string>());
    // A null "poni" passes checkAddedEntries and, like a missing one, leaves the text empty.
    if (const auto poni = json.find("poni"); poni != json.end() && poni->is_string())
        record.poni = poni->get<std::string>();
    record.base = std::move(base);
    return {std::move(record), {}};
}

// Returns the mask while reading only the first bytes of the frame member. The base mask,
// operations and geometry text play no part here.
ReadResult<NdArray> readMask(framekit::ZipArchive zip)
{
    std::optional<Archive> archive;
    if (auto problem = openChecked(std::move(zip), archive))
        return {std::nullopt, std::move(*problem)};
    std::string error;
    std::uint64_t frameSize = 0;
    const std::optional<std::string> prefix =
        archive->zip.readPrefix(kFrameMember, kNpyHeaderPrefix, &frameSize, &error);
    if (!prefix)
        return {std::nullopt, "the mask file is damaged: " + error};
    // The frame's kind is checked from its header alone, and its size against the member's (which, as
    // for any NPY data, may hold more bytes than the shape needs).
    const std::optional<NpyHeader> frame = readNpyHeader(*prefix);
    // A 2048 x 2048 int32 frame behind a 128-byte header needs 128 + 16777216 = 16777344 bytes, so
    // a member of 16000000 is refused as truncated although its header parses.
    if (!frame || frame->dataOffset + frame->dataBytes > frameSize)
        return {std::nullopt, "the mask file is damaged: \"frame\" is not a readable array"};
    if (auto problem = checkFrameKind(frame->shape.size()))
        return {std::nullopt, "the mask file is damaged: " + *problem};
    // The mask is loaded only once the frame's header has passed, so a bad frame is reported
    // without the cost of reading the mask.
    std::optional<NdArray> mask = readArray(archive->zip, kMaskMember, error);
    if (!mask)
        return {std::nullopt, "the mask file is damaged: " + error};
    if (auto problem = checkMask(*mask))
        return {std::nullopt, "the mask file is damaged: " + *problem};
    // The frame's shape comes from its header here, which gives the same comparison that
    // readRecord makes between two loaded arrays.
    if (mask->shape() != frame->shape)
        return {std::nullopt, "the mask file is damaged: its mask and frame differ in shape"};
    return {std::move(mask), {}};
}

} // namespace

ReadResult<MaskRecord> readMaskFile(const std::string &path)
{
    return guardedMaskRead<MaskRecord>([&] { return readRecord(path); });
}

ReadResult<NdArray> readMaskArray(const std::string &path)
{
    return guardedMaskRead<NdArray>([&] { return readMask(framekit::ZipArchive::fromFile(path)); });
}

ReadResult<NdArray> readMaskArrayBytes(std::string_view bytes)
{
    // `bytes` has to stay valid for the whole call, since the archive is opened and read within
    // it.
    return guardedMaskRead<NdArray>([&] { return readMask(framekit::ZipArchive::fromBytes(bytes)); });
}

} // namespace ombrix
