// How much memory a job will take, judged before it starts (and again at its first frame, once the frame
// shape is known), so that a request asking for more than the configured budget is refused with one error
// instead of failing an allocation half-way.
#pragma once

#include "jobsettings.h"

#include <cstddef>
#include <string>

namespace ombrix::jobs {

// The bytes a job of `plan` holds at its peak for frames of rows x cols (0 x 0: only what does not depend
// on the frame shape): set-up per integrator, frame and correction images, cake, normalised frames.
double estimateJobBytes(const JobPlan &plan, std::size_t rows, std::size_t cols);

// "" when the estimate fits `budgetBytes`; else the error text naming both.
std::string checkBudget(const JobPlan &plan, std::size_t rows, std::size_t cols, std::size_t budgetBytes);

} // namespace ombrix::jobs
