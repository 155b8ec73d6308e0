// Request preparation: files and masks into compressed payloads, the SAXS azimuth on "Marvek".
// Result decoding: the arrays, pattern and frame of a newer result.
#include "payload.h"

#include "beamfix.h"
#include "compressor.h"
#include "framekit.h"
#include "jobinputs.h"
#include "readerguard.h"
#include "requestkeys.h"
#include "texttable.h"
#include "utf8.h"

#include <filesystem>

namespace ombrix::payload {

namespace {

// The text of a string member, or nothing when the member is absent or not a text.
const std::string *textMember(const Json &params, const char *key)
{
    const auto it = params.find(key);
    return it != params.end() && it->is_string() ? &it->get_ref<const std::string &>() : nullptr;
}

bool pathExists(const std::string &path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

// A file or folder that exists travels as its compressed text (the empty text when it cannot be read);
// anything else travels as typed.
void packTextFile(Json &params, const char *key)
{
    const std::string *path = textMember(params, key);
    if (path && pathExists(*path))
        params[key] = compressFile(*path);
}

// A payload whose decoding fails in any way, running out of memory included, is one that cannot be
// decoded.
template <class Decode> auto orNoArray(Decode &&decode) -> decltype(decode())
{
    try {
        return decode();
    } catch (...) {
        currentExceptionReason(); // stops a fuzz build, where any other exception is a fault
        return NoArray{};
    }
}

DecodedImage decodeArray(const Json &member)
{
    if (!member.is_string())
        return NoArray{};
    if (std::optional<NdArray> array = decompressArray(member.get_ref<const std::string &>()))
        return std::move(*array);
    return NoArray{};
}

Data1D decodePattern(const Json &member)
{
    if (!member.is_string())
        return NoArray{};
    std::string text;
    try {
        text = decompress(member.get_ref<const std::string &>());
    } catch (const CompressError &) {
        return NoArray{};
    }
    if (!utf8::isValid(text))
        return NoArray{};
    if (std::optional<NdArray> table = parseNumericTable(text))
        return std::move(*table);
    return NoArray{};
}

DecodedImage decodeFrame(const Json &member, const std::string &jobKind, const std::string &beamline)
{
    if (!member.is_string())
        return NoArray{};
    std::string bytes;
    try {
        bytes = decompress(member.get_ref<const std::string &>());
    } catch (const CompressError &) {
        return NoArray{};
    }
    const framekit::EdfImage frame(bytes);
    if (frame.array)
        return beamfix::correctImage(beamline, jobKind, *frame.array);
    return NoArray{};
}

// A member that a result carries: present, not null, and not an empty text.
const Json *given(const Json &state, const char *key)
{
    const auto it = state.find(key);
    if (it == state.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string &>().empty()))
        return nullptr;
    return &*it;
}

} // namespace

void packPoni(Json &params)
{
    packTextFile(params, request::key::poni);
}

void packSpline(Json &params)
{
    packTextFile(params, request::key::spline);
}

std::optional<NdArray> readMask(const std::string &path, const std::string &jobKind, const std::string &beamline)
{
    return guardedRead(nullptr, [&]() -> std::optional<NdArray> {
        if (!pathExists(path))
            return std::nullopt;
        const ReadResult<jobinputs::StoredMask> read = jobinputs::maskFromFile(path);
        if (!read)
            return std::nullopt;
        return jobinputs::maskForJob(*read.value, jobKind, beamline);
    });
}

std::optional<std::string> getMask(const std::string &path, const std::string &jobKind, const std::string &beamline)
{
    const std::optional<NdArray> mask = readMask(path, jobKind, beamline);
    if (!mask)
        return std::nullopt;
    return guardedRead(nullptr,
                       [&]() -> std::optional<std::string> { return compressArray(beamfix::np2bitwise_mask(*mask)); });
}

void packMask(Json &params, const std::string &jobKind, const std::string &beamline)
{
    const std::string *path = textMember(params, request::key::maskFile);
    if (!path)
        return;
    if (std::optional<std::string> packed = getMask(*path, jobKind, beamline))
        params[request::key::maskFile] = std::move(*packed);
}

void azimuth(Json &params, const std::string &jobKind, const std::string &beamline)
{
    if (!request::azimuthMirrored(jobKind, beamline))
        return;
    const auto it = params.find(request::key::azimuth);
    if (it == params.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
        return;
    const auto [first, second] = request::mirrorAzimuth((*it)[0].get<double>(), (*it)[1].get<double>());
    *it = Json::array({first, second});
}

void prepareRequest(Json &params, const std::string &jobKind, const std::string &beamline)
{
    packPoni(params);
    packSpline(params);
    packMask(params, jobKind, beamline);
    azimuth(params, jobKind, beamline);
}

Result unpackResponseArrays(Json state, const std::string &jobKind, const std::string &beamline)
{
    Result result{std::move(state), std::nullopt, std::nullopt};
    const Json &s = result.state;
    if (!s.is_object())
        return result;
    // "pattern" wins over "data1d" and "frame" over "image": what would be replaced is not decoded.
    if (const Json *pattern = given(s, "pattern")) {
        result.data1d = orNoArray([&] { return decodePattern(*pattern); });
    } else if (const Json *data1d = given(s, "data1d")) {
        if (data1d->is_array()) {
            DecodedRows rows;
            rows.reserve(data1d->size());
            for (const Json &element : *data1d)
                rows.push_back(orNoArray([&] { return decodeArray(element); }));
            result.data1d = std::move(rows);
        } else {
            result.data1d = NoArray{};
        }
    }
    if (const Json *frame = given(s, "frame"))
        result.image = orNoArray([&] { return decodeFrame(*frame, jobKind, beamline); });
    else if (const Json *image = given(s, "image"))
        result.image = orNoArray([&] { return decodeArray(*image); });
    return result;
}

} // namespace ombrix::payload
