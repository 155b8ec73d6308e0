#include "jobbudget.h"

#include <algorithm>
#include <cmath>

namespace ombrix::jobs {

double estimateJobBytes(const JobPlan &plan, std::size_t rows, std::size_t cols)
{
    const JobRequest &r = plan.request;
    const double pixels = double(rows) * double(cols);
    // The default bin count is the number of pixels from the beam centre to the farthest one.
    const double bins = r.bins > 0 ? double(r.bins) : std::max(100.0, std::hypot(double(rows), double(cols)));
    const double abins = r.abins > 0 ? double(r.abins) : 360.0;
    // Per pixel of one integrator: first bin and span, normalisation, dark and the bbox weights.
    const double setupPerPixel = r.doublePrecision ? 72.0 : 40.0;
    double integrators = double(std::max<std::size_t>(plan.sectors.size(), 1));
    if (!plan.backgroundFiles.empty() && r.bkgCoef != 0)
        integrators *= 2; // the background may need its own set-up with its own dark
    double bytes = integrators * (pixels * setupPerPixel + bins * 16.0);
    bytes += pixels * (plan.spline ? 72.0 : 32.0); // pixel positions while a set-up is made
    bytes += pixels * 8.0 * 3.0;                   // the frame's bytes, the frame and the clients' copy
    std::size_t images = plan.darkSample.empty() ? 0 : 1;
    images += plan.darkBackground.empty() ? 0 : 1;
    images += plan.flood.empty() ? 0 : 1;
    images += plan.backgroundFiles.empty() ? 0 : 1;
    bytes += double(images + (images ? 1 : 0)) * pixels * 8.0; // float64 means, plus the running sum
    if (r.cake)
        bytes += abins * bins * 8.0 * 3.0;
    if (r.cake || r.chi)
        bytes += pixels * 4.0 + abins * 8.0 * 3.0;
    if (r.save)
        bytes += pixels * (16.0 + (r.doublePrecision ? 8.0 : 4.0));
    if (!plan.mask.isEmpty())
        bytes += double(plan.mask.size());
    return bytes;
}

std::string checkBudget(const JobPlan &plan, std::size_t rows, std::size_t cols, std::size_t budgetBytes)
{
    const double need = estimateJobBytes(plan, rows, cols);
    if (need <= double(budgetBytes))
        return {};
    constexpr double kMiB = 1024.0 * 1024.0;
    std::string what = rows ? "frames of " + std::to_string(rows) + " x " + std::to_string(cols) + " pixels"
                            : std::string("these settings");
    return "the job would need about " + std::to_string(std::llround(need / kMiB)) + " MiB for " + what +
           ", more than the server's budget of " + std::to_string(std::llround(double(budgetBytes) / kMiB)) +
           " MiB per job (fewer bins, slices or outputs, or a larger jobMemoryMiB)";
}

} // namespace ombrix::jobs
