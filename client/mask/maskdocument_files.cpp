// The mask document's files: frames and HDF5 stacks read into it (turned as the jobs' frames are), masks
// added to its base mask, the geometry rings are drawn in, and mask files read into it and written from it.
#include "beamfix.h"
#include "framekit.h"
#include "h5stack.h"
#include "jobinputs.h"
#include "maskdocument.h"
#include "ponimaps.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <variant>

namespace ombrix::mask {

namespace {

// Zero is a case of its own because frames - 1 would wrap around; a stack of 10 gives "0 to 9".
std::string outOfStack(std::size_t frames)
{
    return frames == 0 ? std::string("the stack holds no frame yet")
                       : "the stack holds frames 0 to " + std::to_string(frames - 1);
}

NdArray oriented(const NdArray &frame, const Orientation &orientation)
{
    return beamfix::correctImage(orientation.beamline, orientation.jobKind, frame);
}

} // namespace

std::optional<std::string> MaskDocument::openFrame(const std::string &path, std::string name,
                                                   const Orientation &orientation)
{
    const framekit::OpenResult opened = framekit::openImage(path);
    if (!opened)
        return opened.error;
    if (!opened.image->array)
        return std::string("the file holds no image");
    NdArray frame = oriented(*opened.image->array, orientation);
    // setFrame would refuse such an image too, but only after setStack had let go of the open
    // stack, so the check comes before both.
    if (frame.ndim() != 2)
        return std::string("the image is not two-dimensional");
    setStack(nullptr, {});
    setFrame(std::move(frame), std::move(name));
    return std::nullopt;
}

std::optional<std::string> MaskDocument::openStack(const std::string &address, const Orientation &orientation)
{
    const auto parts = framekit::parseStackAddress(address);
    if (!parts)
        return std::string("the address of a frame is written FILE::/path[N]");
    // The stack is opened and its frame read into locals; m_state changes only after the last
    // return that gives a reason.
    auto opened = framekit::FrameStack::open(address);
    if (auto *error = std::get_if<std::string>(&opened))
        return std::move(*error);
    auto stack = std::make_shared<const framekit::FrameStack>(std::move(std::get<framekit::FrameStack>(opened)));
    // An address without [N] means frame 0. The range check also catches a stack without frames,
    // since 0 >= 0.
    const std::size_t index = parts->frame.value_or(0);
    if (index >= stack->frameCount())
        return outOfStack(stack->frameCount());
    auto frame = stack->frame(index);
    if (auto *error = std::get_if<std::string>(&frame))
        return std::move(*error);
    // setStack resets the frame number to -1, so the number is set after it, and the frame's name
    // needs the stackPath stored here. Without a dataset the name reads "file [0]", otherwise
    // "file::dataset [3]".
    setStack(std::move(stack), parts->dataset.empty() ? parts->file : parts->file + "::" + parts->dataset);
    m_state.stackFrame = static_cast<int>(index);
    setFrame(oriented(std::get<NdArray>(frame), orientation), m_state.stackPath + " [" + std::to_string(index) + "]");
    return std::nullopt;
}

std::optional<std::string> MaskDocument::showStackFrame(std::size_t index, const Orientation &orientation)
{
    const auto &stack = m_state.stack;
    if (!stack)
        return std::string("no stack is open");
    if (index >= stack->frameCount())
        return outOfStack(stack->frameCount());
    auto frame = stack->frame(index);
    if (auto *error = std::get_if<std::string>(&frame))
        return std::move(*error);
    // The number moves only once the frame has been read, so after a failed read it still matches
    // the frame shown.
    m_state.stackFrame = static_cast<int>(index);
    setFrame(oriented(std::get<NdArray>(frame), orientation), m_state.stackPath + " [" + std::to_string(index) + "]");
    return std::nullopt;
}

std::optional<std::string> MaskDocument::addBaseFile(const std::string &path, const std::string &name,
                                                     const Orientation &orientation)
{
    const ReadResult<jobinputs::StoredMask> stored = jobinputs::maskFromFile(path);
    if (!stored)
        return stored.error;
    // A square mask turned the wrong way would pass addBase, which compares shapes only, so the
    // turning has to happen here.
    return addBase(jobinputs::maskForJob(*stored.value, orientation.jobKind, orientation.beamline), name);
}

bool MaskDocument::hasDetectorMask() const
{
    return m_state.stack && !m_state.stack->pixelMask().isEmpty();
}

std::optional<std::string> MaskDocument::addDetectorMask(const Orientation &orientation)
{
    // This check also covers the case of no stack, which the dereference of m_state.stack below
    // relies on.
    if (!hasDetectorMask())
        return std::string("the open frame has no detector mask");
    // The detector writes its pixel mask as it writes frames: turned like an image mask.
    const NdArray mask = jobinputs::maskForJob(jobinputs::StoredMask{m_state.stack->pixelMask(), false},
                                               orientation.jobKind, orientation.beamline);
    return addBase(mask, "detector mask");
}

std::optional<std::string> MaskDocument::openGeometry(const std::string &path, std::string name)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string(std::strerror(errno));
    // The extra parentheses keep this from being parsed as a function declaration. Binary mode
    // above leaves line ends as they are in the file.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::string(std::strerror(errno));
    // The text is checked before it is stored, so a file that cannot be used leaves the former
    // geometry in place.
    if (auto problem = raster::poniError(text))
        return problem;
    setGeometry(std::move(text), std::move(name));
    return std::nullopt;
}

std::optional<std::string> MaskDocument::open(const std::string &path, std::string name, const std::string &fileName)
{
    ReadResult<MaskRecord> read = readMaskFile(path);
    if (!read)
        return std::move(read.error);
    // Reading has succeeded by now. takeRecord reports no failure, and it merges shapes and
    // operations into the document instead of clearing it first.
    takeRecord(std::move(*read.value), std::move(name), fileName);
    return std::nullopt;
}

std::optional<std::string> MaskDocument::save(const std::string &path, const raster::Thresholds &thresholds,
                                              const raster::ScatteringMaps *maps) const
{
    // The same thresholds go into the mask and into the record, so the values in the file are
    // those its mask was made with.
    auto mask = makeMask(thresholds, maps);
    if (!mask)
        return std::string("there is no frame to mask");
    return writeMaskFile(path, record(std::move(*mask), thresholds));
}

} // namespace ombrix::mask
