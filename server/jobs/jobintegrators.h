// A job's integrators, set up at its first frame, whose shape they take: one per sector with slices (else one),
// the background integrated once with each, and the per-pixel normalisation of the normalised frames.
#pragma once

#include "jobcorrections.h"
#include "patterns.h"
#include "pixelnorm.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix::jobs {

struct JobIntegrators
{
    std::size_t rows = 0, cols = 0;
    std::vector<integrate::Integrator> sample;
    std::vector<Curve> background; // per integrator, when a background is subtracted
    std::optional<PixelNorm> norm; // with "save"
};

// "" when the mask and the corrections have the frames' shape rows x cols and the job fits its memory budget;
// else the error that stops the job.
std::string checkFrameShape(const JobPlan &plan, const JobCorrections &corrections, std::size_t rows, std::size_t cols,
                            std::size_t budgetBytes);

// The integrators for frames of rows x cols, or the error that stops the job (kStopped when `cancelled` says so
// between two set-ups). A background window that normalises nothing adds a warning.
std::variant<JobIntegrators, std::string> makeIntegrators(const JobPlan &plan, const JobCorrections &corrections,
                                                          std::size_t rows, std::size_t cols,
                                                          const std::function<bool()> &cancelled,
                                                          std::vector<FrameWarning> &warnings);

} // namespace ombrix::jobs
