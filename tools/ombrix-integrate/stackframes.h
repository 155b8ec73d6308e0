// Frames of HDF5 stacks as frames of a run. Each selected frame of a stack is named by its own address,
// "FILE::DATASET[N]" ("FILE::[N]" when the layout is found by itself), so that frame lists, shares of an
// array job, resuming and summaries take it as they take a single-frame file. A stack that cannot be opened,
// selects no frame or lacks linked data files stays in the list under its own address (without "[N]"):
// reading it then fails with the reason, and the run ends with status 1.
#pragma once

#include "batch.h"
#include "h5stack.h"
#include "options.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::integrate::cli {

// The frames of `address` that the options select: its own "[N]", else --frames A:B of the stack.
std::vector<std::string> stackFrames(const std::string &address, const Options &o);

// The file, the stack (the address without its frame) and the frame number of a stack's frame; nothing for
// a single-frame file.
struct StackFrame
{
    std::string file, stack;
    std::optional<std::size_t> frame; // none: the stack failed as a whole
};
std::optional<StackFrame> stackFrameOf(const std::string &frame);

// Reads the frames of stacks, keeping the last stack open. Their saturated pixels are to be left out of
// integration. One thread at a time.
class StackReader
{
public:
    std::variant<FrameImage, std::string> read(const StackFrame &frame);

private:
    std::string m_stackName;
    std::variant<framekit::FrameStack, std::string> m_stack = std::string();
    std::shared_ptr<const NdArray> m_mask;
};

} // namespace ombrix::integrate::cli
