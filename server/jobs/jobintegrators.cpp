/*
 * Turns a plan and its loaded corrections into the integrators for one frame shape. The two
 * functions are separate steps: the shape and budget check returns its error as text, and the
 * set-up, which compares no shapes itself, builds one sample integrator per setting. A background
 * is integrated at once through a matching set, so entry i of the background curves belongs to
 * entry i of the sample integrators. The first error ends the set-up and is returned in place of
 * the integrators.
 */
#include "jobintegrators.h"

#include "jobbudget.h"
#include "meanframe.h"

namespace ombrix::jobs {

std::string checkFrameShape(const JobPlan &p, const JobCorrections &c, std::size_t rows, std::size_t cols,
                            std::size_t budgetBytes)
{
    using Named = std::pair<const NdArray *, const char *>;
    // An empty array means the correction is not in use, so it passes. The first mismatch in list
    // order is the one reported.
    for (const auto &[array, what] :
         {Named{&p.mask, "mask"}, Named{&c.darkSample, "mean dark"}, Named{&c.flood, "flood"},
          Named{&c.background, "mean background"}, Named{&c.darkBackground, "mean background dark"}})
        if (!array->isEmpty() && (array->dim(0) != rows || array->dim(1) != cols))
            return std::string("the ") + what + " is " + shapeText(array->dim(0), array->dim(1)) + ", the frames " +
                   shapeText(rows, cols);
    return checkBudget(p, rows, cols, budgetBytes);
}

namespace {

// The settings of each integrator: the whole circle or one arc, or one per sector.
std::vector<integrate::IntegrationSettings> settingsOf(const JobPlan &p)
{
    std::vector<integrate::IntegrationSettings> settings;
    // The list is never empty: without sectors the single entry keeps the plan's own azimuth, and
    // 4 sectors give 4 entries that differ only in azimuth. makeIntegrators relies on this when it
    // takes the front integrator.
    if (p.sectors.empty())
        settings.push_back(p.integration);
    for (const integrate::Arc &arc : p.sectors) {
        settings.push_back(p.integration);
        settings.back().azimuth = arc;
    }
    return settings;
}

} // namespace

std::variant<JobIntegrators, std::string> makeIntegrators(const JobPlan &p, const JobCorrections &c, std::size_t rows,
                                                          std::size_t cols, const std::function<bool()> &cancelled,
                                                          std::vector<FrameWarning> &warnings)
{
    const integrate::Spline *spline = p.spline ? &*p.spline : nullptr;
    const integrate::Corrections corrections{p.mask, c.darkSample, c.flood};
    const std::vector<integrate::IntegrationSettings> settings = settingsOf(p);
    // Shared by the sample and background sets. On an error `into` keeps what was made so far, so
    // the callers must return instead of using it.
    auto create = [&](const integrate::Corrections &with, std::vector<integrate::Integrator> &into) -> std::string {
        for (const integrate::IntegrationSettings &s : settings) {
            // One set-up takes a while on a large detector; with many slices, a stop must not wait for all.
            if (cancelled())
                return std::string(kStopped);
            auto made = integrate::Integrator::create(p.geometry, rows, cols, s, with, spline);
            if (auto *error = std::get_if<std::string>(&made))
                return *error;
            into.push_back(std::get<integrate::Integrator>(std::move(made)));
        }
        return {};
    };
    JobIntegrators ints;
    ints.rows = rows;
    ints.cols = cols;
    if (std::string error = create(corrections, ints.sample); !error.empty())
        return error;

    if (!c.background.isEmpty()) {
        // The background is integrated once, with its own dark when that differs from the sample's.
        std::vector<integrate::Integrator> own;
        // The sample integrators can be reused only when neither side has a dark. With a sample
        // dark but no background dark, a separate set is made that subtracts no dark from the
        // background.
        const bool sameDark = c.darkBackground.isEmpty() && c.darkSample.isEmpty();
        if (!sameDark)
            if (std::string error = create({p.mask, c.darkBackground, c.flood}, own); !error.empty())
                return error;
        for (const integrate::Integrator &integrator : sameDark ? ints.sample : own) {
            auto pattern = integrator.integrate(c.background, c.backgroundMonitor);
            if (auto *error = std::get_if<std::string>(&pattern))
                return "the background cannot be integrated: " + *error;
            Curve curve = toCurve(std::get<integrate::Pattern>(std::move(pattern)));
            // planNormalization refuses a Bkg plan that lacks either end of the range, which is
            // why both can be dereferenced here. When the window normalises nothing, the curve is
            // still stored, so the indices stay aligned.
            if (p.normalization == Normalization::Bkg &&
                !normaliseToWindow(curve, *p.request.normrange[0], *p.request.normrange[1]))
                warnings.push_back({"bkgwindow", "the normalization range holds no bin with intensity above 0; "
                                                 "the pattern is not normalised"});
            ints.background.push_back(std::move(curve));
        }
    }
    if (p.request.save)
        ints.norm.emplace(p.geometry, rows, cols, ints.sample.front().settings(), corrections, spline);
    return ints;
}

} // namespace ombrix::jobs
