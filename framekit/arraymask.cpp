// Array masks: numpy's ".npy" files and ".npz" archives (the member "mask", or the only member).
#include "imagereaders.h"
#include "npy.h"
#include "ziparchive.h"

namespace framekit::detail {

namespace {

// Last step of both readers. `error` is read only when `array` is empty, and `context`, which is
// empty for a plain NPY file, starts each failure text so that it names the archive member.
OpenResult fromNpyArray(std::optional<ombrix::NdArray> array, const std::string &error, const char *format,
                        std::string context)
{
    if (!array)
        return failure(context + "not a readable NPY array: " + error);
    if (array->ndim() != 2)
        return failure(context + "the array has " + std::to_string(array->ndim()) +
                       " dimensions; a mask or image has 2");
    // Built before `array` is moved into the image, since the moved-from optional must not be
    // asked for its shape.
    Header header{{"dtype", ombrix::dtypeName(array->dtype())},
                  {"shape", std::to_string(array->dim(0)) + " x " + std::to_string(array->dim(1))}};
    return OpenResult{Image{format, std::move(array), std::move(header)}, {}};
}

} // namespace

OpenResult readNpy(std::string_view bytes)
{
    if (bytes.empty())
        return failure("the file is empty");
    std::string error;
    std::optional<ombrix::NdArray> array = ombrix::fromNpy(bytes, &error);
    return fromNpyArray(std::move(array), error, "NPY", {});
}

OpenResult readNpz(std::string_view bytes)
{
    const ZipArchive archive = ZipArchive::fromBytes(bytes);
    if (!archive.isOpen())
        return failure(archive.error());
    const std::vector<std::string> names = archive.names();
    std::string member;
    // numpy.savez(file, mask=a) stores the array as "mask.npy"; that member wins however many
    // others there are.
    if (archive.contains("mask.npy")) {
        member = "mask.npy";
    } else if (names.size() == 1) {
        member = names.front();
    } else {
        std::string list;
        for (const std::string &name : names)
            list += (list.empty() ? "" : ", ") + name;
        // An empty archive ends here too, with a count of 0 and no bracketed list.
        return failure("the NPZ archive has no \"mask\" array and " + std::to_string(names.size()) +
                       " others, so which one is the mask is unclear" + (list.empty() ? "" : " (" + list + ")"));
    }
    std::string error;
    std::optional<ZipMember> content = archive.read(member, &error, kMaxImageBytes);
    if (!content)
        return failure("the NPZ member " + error);
    // The member's bytes are moved from here, so content->data must not be used afterwards.
    std::optional<ombrix::NdArray> array = ombrix::adoptNpy(std::move(content->data), content->size, &error);
    OpenResult result = fromNpyArray(std::move(array), error, "NPZ", "the NPZ member \"" + member + "\": ");
    // Put in front, so the member name comes before dtype and shape.
    if (result)
        result.image->header.emplace(result.image->header.begin(), "member", member);
    return result;
}

} // namespace framekit::detail
