// A run over many frames: frames whose output exists are skipped, the others are read, integrated and
// written by three stages that overlap (the next frame is read and the last table written while a frame
// is integrated), with at most two frames waiting between stages, so memory does not grow with the run.
#pragma once

#include "integrator.h"
#include "ndarray.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::integrate::cli {

struct FrameFailure
{
    std::string frame, reason;
};

struct BatchSummary
{
    std::size_t done = 0, skipped = 0;
    std::vector<FrameFailure> failed; // in frame order
};

// A frame ready to integrate, with the detector's pixel mask of its stack (shared by the stack's frames;
// null for single-frame files and stacks without one), and whether its pixels at the saturation value count.
struct FrameImage
{
    NdArray image;
    std::shared_ptr<const NdArray> detectorMask;
    Saturation saturation = Saturation::Counted;
};

// A frame's pattern and the integrator that made it (it outlives the run).
struct FramePattern
{
    Pattern pattern;
    const Integrator *engine = nullptr;
    std::string maskChecksum;
};

struct BatchStages
{
    std::function<std::variant<FrameImage, std::string>(const std::string &frame)> read;
    // The pattern of a frame (none when it has none) and why the frame failed ("" when it did not). A
    // frame may fail and still have its output (a selection without pixels gives a table of zeros).
    struct Integrated
    {
        std::optional<FramePattern> output;
        std::string failure;
    };
    std::function<Integrated(const std::string &frame, const FrameImage &image)> integrate;
    // "" or why the output could not be written.
    std::function<std::string(const std::string &frame, const FramePattern &output)> write;
    // Whether the frame's output is already complete.
    std::function<bool(const std::string &frame)> complete;
    std::function<void(std::size_t index, std::size_t count, const std::string &frame)> progress;
};

BatchSummary runBatch(const std::vector<std::string> &frames, const BatchStages &stages);

// The summary as the JSON text written beside the outputs: the shard ("K/N"), the counts, and each failed
// frame with its reason.
std::string summaryJson(const BatchSummary &summary, std::size_t index, std::size_t count);

} // namespace ombrix::integrate::cli
