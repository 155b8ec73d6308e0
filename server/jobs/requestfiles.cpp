/*
 * Turns the strings a job request carries into texts and mask arrays. A string that may be a
 * payload is first inflated; if that fails and it could be a path, it is taken as the name of a
 * file. Named files must pass allowed() before they are looked up or opened, and their content
 * comes through readRegularFile() with a size limit. Failures are handed back as error texts for
 * the caller to pass on.
 */
#include "requestfiles.h"

#include "compressor.h"
#include "jobinputs.h"
#include "safefile.h"

#include <filesystem>
#include <unistd.h>

namespace ombrix::jobs {

namespace fs = std::filesystem;

namespace {

// Longer than any path the system takes: such a value was meant as a payload.
constexpr std::size_t kMaxPath = 4096;

// The missing text marks the failure; an empty string would be a valid result.
RequestFiles::Text refusal(std::string error)
{
    return {std::nullopt, std::move(error), {}};
}

std::string mib(std::size_t bytes)
{
    // Rounds up, so a limit is not shown as less than it is: 8388608 bytes give 8 MiB, one byte
    // more gives 9 MiB.
    return std::to_string((bytes + (std::size_t(1) << 20) - 1) >> 20) + " MiB";
}

} // namespace

bool RequestFiles::allowed(const std::string &path) const
{
    if (m_config.dataRoots.empty())
        return true;
    std::error_code ec;
    // Parts of the path that do not exist are normalised by name, so a missing file can be judged
    // too.
    const std::string real = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
    if (ec)
        return false;
    // The added slash makes root "/data" accept "/data/a" but not "/database/a". Root "/" stays as
    // it is, since "//" would match no canonical path.
    for (const std::string &root : m_config.dataRoots)
        if (real == root || real.rfind(root == "/" ? root : root + "/", 0) == 0)
            return true;
    return false;
}

std::string RequestFiles::outsideText(const std::string &what, const std::string &path)
{
    return "the " + what + " " + quoted(path) + " is outside the server's data folders";
}

RequestFiles::Text RequestFiles::fileText(const std::string &path, const std::string &what) const
{
    if (!allowed(path))
        return refusal(outsideText(what, path));
    FileBytes file = readRegularFile(path, m_config.maxTextBytes);
    // An empty file succeeds with an empty text.
    if (file.bytes)
        return {std::move(file.bytes), {}, path};
    if (file.missing)
        return refusal("the " + what + " " + quoted(path) + " does not exist on the server");
    return refusal("the " + what + " " + quoted(path) + " cannot be read (" + file.error + ")");
}

RequestFiles::Text RequestFiles::payloadOrFile(const std::string &value, const std::string &what) const
{
    // A value that does not inflate is no error yet, as it may be a path.
    try {
        return {decompressBounded(value, m_config.maxTextBytes), {}, {}};
    } catch (const CompressError &) {
    }
    // System calls end a path at its first NUL byte, so such a value cannot name a file.
    if (value.size() > kMaxPath || value.find('\0') != std::string::npos)
        return refusal("the " + what + " payload is damaged or inflates to more than " + mib(m_config.maxTextBytes));
    return fileText(value, what);
}

std::variant<NdArray, std::string> RequestFiles::mask(const std::string &value, std::size_t maxPixels,
                                                      std::string_view jobKind, std::string_view beamline) const
{
    // One byte per pixel as the client sends it, and room for the NPY header.
    const std::size_t maxBytes = maxPixels + 65536;
    if (std::optional<NdArray> array = decompressArray(value, true, maxBytes)) {
        if (array->ndim() != 2)
            return std::string("the mask is not a 2-D array");
        // The room for the header lets extra pixels through the byte limit: with a 128-byte
        // header, 65408 one-byte pixels too many would still fit.
        if (array->size() > maxPixels)
            return "the mask has more pixels than the detector (" + std::to_string(maxPixels) + ")";
        return std::move(*array);
    }
    if (value.size() > kMaxPath || value.find('\0') != std::string::npos)
        return "the mask payload is damaged, not a 2-D array, or larger than the detector (" +
               std::to_string(maxPixels) + " pixels)";
    if (!allowed(value))
        return outsideText("mask file", value);
    std::error_code ec;
    // A link whose target is gone counts as existing here, and the read below reports it.
    if (!fs::exists(fs::symlink_status(value, ec)) && !fs::exists(value, ec))
        return "the mask file " + quoted(value) + " does not exist on the server";
    FileBytes file = readRegularFile(value, m_config.maxFrameBytes);
    if (!file.bytes)
        return "the mask file " + quoted(value) + " cannot be read: cannot open it: " + file.error;
    const ReadResult<jobinputs::StoredMask> read = jobinputs::maskFromBytes(*file.bytes, value);
    if (!read)
        return "the mask file " + quoted(value) + " cannot be read: " + withoutQuotations(read.error);
    if (read.value->array.size() > maxPixels)
        return "the mask file " + quoted(value) + " has more pixels than the detector";
    return jobinputs::maskForJob(*read.value, jobKind, beamline);
}

void RequestFiles::checkFile(const std::string &path, const std::string &what, std::vector<std::string> &errors) const
{
    // Adds at most one error per file, from the first test that fails. Nothing is opened, so a
    // FIFO is refused by its type without waiting for a writer.
    std::error_code ec;
    if (!allowed(path))
        errors.push_back(outsideText(what, path));
    else if (!fs::exists(path, ec))
        errors.push_back("the " + what + " " + quoted(path) + " does not exist");
    else if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0)
        errors.push_back("the " + what + " " + quoted(path) + " cannot be read");
}

} // namespace ombrix::jobs
