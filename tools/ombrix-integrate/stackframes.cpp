/*
 * Expands stack addresses into one address per selected frame and later reads the frames those
 * addresses name. stackFrames opens a stack just to count its frames; stackFrameOf takes an
 * address apart without opening anything; StackReader then loads the image. A stack that fails
 * during expansion keeps its bare address, so the failure surfaces in read as that of an ordinary
 * frame.
 */
#include "stackframes.h"

#include <algorithm>
#include <filesystem>

namespace ombrix::integrate::cli {

std::vector<std::string> stackFrames(const std::string &address, const Options &o)
{
    const auto where = framekit::parseStackAddress(address);
    // An address with its own "[N]" is kept whatever --frames says.
    if (!where || where->frame)
        return {address};
    auto opened = framekit::FrameStack::open(address);
    if (std::holds_alternative<std::string>(opened))
        return {address};
    const framekit::FrameStack &stack = std::get<framekit::FrameStack>(opened);
    // The range is cut to the stack: 10:500 on 100 frames gives 10 to 99. A start at or past the
    // end selects nothing.
    const std::size_t end = std::min(stack.frameCount(), o.endFrame.value_or(stack.frameCount()));
    const std::string prefix = where->dataset.empty() ? address + "::[" : address + "[";
    std::vector<std::string> frames;
    for (std::size_t k = o.firstFrame; k < end; ++k)
        frames.push_back(prefix + std::to_string(k) + "]");
    // Data files a master links to but that cannot be read: its frames are missing from the run.
    if (frames.empty() || !stack.pending().empty())
        frames.push_back(address);
    return frames;
}

std::optional<StackFrame> stackFrameOf(const std::string &frame)
{
    const auto where = framekit::parseStackAddress(frame);
    if (!where)
        return std::nullopt;
    return StackFrame{where->file, where->dataset.empty() ? where->file : where->file + "::" + where->dataset,
                      where->frame};
}

std::variant<FrameImage, std::string> StackReader::read(const StackFrame &frame)
{
    // Consecutive frames of one stack reuse the open file, or its stored error. A bare address
    // opens the stack again. The mask is shared, so images handed out earlier keep theirs after
    // the reader moves on.
    if (frame.stack != m_stackName || !frame.frame) {
        m_stackName = frame.stack;
        m_mask.reset();
        m_stack = framekit::FrameStack::open(frame.stack);
        if (const auto *stack = std::get_if<framekit::FrameStack>(&m_stack); stack && !stack->pixelMask().isEmpty())
            m_mask = std::make_shared<const NdArray>(stack->pixelMask());
    }
    if (auto *error = std::get_if<std::string>(&m_stack))
        return *error;
    const framekit::FrameStack &stack = std::get<framekit::FrameStack>(m_stack);
    if (!frame.frame) {
        // Unreadable linked files are reported first; otherwise a bare address means that the
        // range selected nothing.
        if (!stack.pending().empty())
            return stack.pending();
        return "holds " + std::to_string(stack.frameCount()) + " frames, none of them selected by --frames";
    }
    auto image = stack.frame(*frame.frame);
    if (auto *error = std::get_if<std::string>(&image))
        return std::move(*error);
    return FrameImage{std::get<NdArray>(std::move(image)), m_mask, Saturation::LeftOut};
}

} // namespace ombrix::integrate::cli
