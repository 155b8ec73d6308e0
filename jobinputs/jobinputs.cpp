/*
 * Decides what a mask file's bytes mean and where a spline path points. Loading records whether
 * the mask is already oriented, and maskForJob later uses that flag to turn it at most once.
 */
#include "jobinputs.h"

#include "beamfix.h"
#include "framekit.h"

#include <filesystem>

namespace ombrix::jobinputs {

namespace fs = std::filesystem;

namespace {

ReadResult<StoredMask> fromImage(framekit::OpenResult opened)
{
    if (!opened)
        return {std::nullopt, opened.error};
    if (!opened.image->array || opened.image->array->ndim() != 2)
        return {std::nullopt, "the file holds no 2-D image"};
    return {StoredMask{std::move(*opened.image->array), false}, {}};
}

ReadResult<StoredMask> fromMaskFile(ReadResult<NdArray> read)
{
    if (!read)
        return {std::nullopt, std::move(read.error)};
    return {StoredMask{std::move(*read.value), true}, {}};
}

bool isMaskFile(std::string_view name)
{
    return name.ends_with(MASK_EXT);
}

} // namespace

ReadResult<StoredMask> maskFromBytes(std::string_view bytes, const std::string &name)
{
    if (isMaskFile(name))
        return fromMaskFile(readMaskArrayBytes(bytes));
    return fromImage(framekit::openImageBytes(bytes, name));
}

ReadResult<StoredMask> maskFromFile(const std::string &path)
{
    if (isMaskFile(path))
        return fromMaskFile(readMaskArray(path));
    return fromImage(framekit::openImage(path));
}

NdArray maskForJob(const StoredMask &mask, std::string_view jobKind, std::string_view beamline)
{
    // A mask already in the displayed orientation must skip the correction, which would otherwise
    // turn it a second time.
    return mask.oriented ? mask.array : beamfix::correctMask(beamline, jobKind, mask.array);
}

std::string splinePath(const std::string &splineFile, const std::string &poniPath, const std::string &dataFolder)
{
    const fs::path spline(splineFile);
    if (spline.empty() || spline.is_absolute())
        return splineFile;
    // With "cal/a.poni", the spline "../d.spline" gives "cal/../d.spline", normalised to
    // "d.spline". A geometry path without a folder leaves the spline relative to the working
    // directory.
    const fs::path folder = poniPath.empty() ? fs::path(dataFolder) : fs::path(poniPath).parent_path();
    return (folder / spline).lexically_normal().string();
}

} // namespace ombrix::jobinputs
