/*
 * Takes one frame at a time from raw image to written results. The corrections have to be loaded
 * before the first process() call, because the first frame that fits the detector fixes the job's
 * frame shape and has the integrators built from them. Each frame then passes through integration,
 * normalisation and background subtraction for every sector, followed by the optional cake, chi
 * profile and normalised image. A problem with a single frame marks it as skipped, while a failed
 * setup or write is fatal; both travel in the FrameOutcome together with the warnings.
 */
#include "processor.h"

#include "meanframe.h"

#include <algorithm>
#include <filesystem>

namespace ombrix::jobs {

namespace {

// Takes the outcome by value and hands it back, so warnings gathered before the failure are kept.
FrameOutcome fatal(FrameOutcome out, const std::string &error)
{
    out.status = FrameOutcome::Status::Fatal;
    out.error = error;
    return out;
}

void skip(FrameOutcome &out, const char *kind, std::string text)
{
    out.status = FrameOutcome::Status::Skipped;
    out.warnings.push_back({kind, std::move(text)});
}

} // namespace

// The initialisers read m_plan because `plan` has been moved from; this needs m_plan to be
// declared before m_keys and m_outputs.
FrameProcessor::FrameProcessor(std::shared_ptr<const JobPlan> plan, const ServerConfig &config,
                               std::function<bool()> cancelled)
    : m_plan(std::move(plan)), m_config(config), m_keys(beamlineKeys(config, m_plan->request.beamline)),
      m_cancelled(std::move(cancelled)), m_outputs(m_plan, config)
{}

FrameProcessor::~FrameProcessor() = default;

std::string FrameProcessor::loadCorrections()
{
    // The jobs:: prefix is needed: without it the name would find this member function.
    return jobs::loadCorrections(*m_plan, m_config, m_keys, m_cancelled, m_corrections);
}

// Returns a pointer into `image`, which has to outlive its use, or null with the reason set in
// `out`. A non-null result also guarantees that m_int is filled, and the rest of process() relies
// on that.
const NdArray *FrameProcessor::usableFrame(const framekit::Image &image, const std::string &name, FrameOutcome &out)
{
    if (!image.array || image.array->ndim() != 2) {
        skip(out, "unreadable", "the frame " + name + " holds no 2-D image; skipped");
        return nullptr;
    }
    const NdArray &frame = *image.array;
    const std::size_t rows = frame.dim(0), cols = frame.dim(1);
    // Once the integrators exist their shape is binding, and a frame of another shape is skipped
    // even if it would fit the detector.
    if (m_int) {
        if (rows == m_int->rows && cols == m_int->cols)
            return &frame;
        skip(out, "shape",
             "the frame " + name + " is " + shapeText(rows, cols) + ", the job's frames " +
                 shapeText(m_int->rows, m_int->cols) + "; skipped");
        return nullptr;
    }
    // A misfit here costs this frame and not the job: m_int stays empty, so a later frame can
    // still set the shape.
    const auto fit = integrate::fitFrameShape(m_plan->geometry.detector, rows, cols);
    if (auto *error = std::get_if<std::string>(&fit)) {
        skip(out, "shape", "the frame " + name + " does not fit the detector: " + *error + "; skipped");
        return nullptr;
    }
    // The steps run in order until one gives an error text. The outputs are opened only after a
    // frame has passed the shape checks, and the integrators are built last.
    std::string error = checkFrameShape(*m_plan, m_corrections, rows, cols, m_config.jobMemoryBytes);
    if (error.empty())
        error = m_outputs.open();
    if (error.empty()) {
        auto made = makeIntegrators(*m_plan, m_corrections, rows, cols, m_cancelled, out.warnings);
        if (auto *failed = std::get_if<std::string>(&made))
            error = std::move(*failed);
        else
            m_int.emplace(std::get<JobIntegrators>(std::move(made)));
    }
    if (!error.empty()) {
        out = fatal(std::move(out), error);
        return nullptr;
    }
    return &frame;
}

double FrameProcessor::monitor(const framekit::Header &header, const std::string &what,
                               std::vector<FrameWarning> &warnings) const
{
    // 1.0 is the neutral divisor, used when monitor normalisation is off and also, with a warning,
    // when the header has no value above 0.
    if (m_plan->normalization != Normalization::Monitor)
        return 1.0;
    const std::optional<double> m = headerNumber(header, m_keys.monitor);
    if (m && *m > 0)
        return *m;
    warnings.push_back({"monitor", "no monitor value in the header of " + what + "; the frame is not normalised"});
    return 1.0;
}

Factors FrameProcessor::factorsOf(const framekit::Header &header, FrameOutcome &out) const
{
    const JobRequest &r = m_plan->request;
    // Filled by position, so the order has to follow the members of Factors; the transmissions
    // keep their default of 1 outside SAXS.
    Factors f{r.kind, r.bkgCoef, r.calibration, r.thickness, r.concentration};
    if (r.kind == JobKind::Saxs) {
        // The outcome keeps the optional itself, so a missing transmission stays distinguishable
        // from a measured 1.0 although the arithmetic uses 1.0 for both.
        out.transmission = transmissionOf(header, m_keys);
        f.sampleTransmission = out.transmission.value_or(1.0);
        f.backgroundTransmission = m_corrections.backgroundTransmission.value_or(1.0);
    }
    return f;
}

// Gives nothing when the integration fails, with `out` already marked as skipped. `empty` receives
// the reason when the pattern holds no pixel, which is not an error here.
std::optional<Curve> FrameProcessor::result(std::size_t k, const NdArray &frame, double nf, const Factors &factors,
                                            const std::string &name, FrameOutcome &out,
                                            std::optional<std::string> &empty) const
{
    const JobPlan &p = *m_plan;
    auto pattern = m_int->sample[k].integrate(frame, nf);
    if (auto *error = std::get_if<std::string>(&pattern)) {
        skip(out, "integrate", "the frame " + name + " cannot be integrated: " + *error);
        return std::nullopt;
    }
    // Has to come before the next line, which moves the pattern's contents away.
    empty = integrate::emptyReason(m_int->sample[k], std::get<integrate::Pattern>(pattern));
    Curve c = toCurve(std::get<integrate::Pattern>(std::move(pattern)));
    // Both ends of normrange are dereferenced unchecked, so a plan with Bkg normalisation must
    // have them set.
    if (p.normalization == Normalization::Bkg &&
        !normaliseToWindow(c, *p.request.normrange[0], *p.request.normrange[1]))
        out.warnings.push_back({"bkgwindow", "the normalization range holds no bin with intensity above 0 in " + name +
                                                 "; the pattern is not normalised"});
    // A non-empty background list needs an entry for each sample integrator, as both are indexed
    // by the same k.
    Curve combined = combine(c, m_int->background.empty() ? nullptr : &m_int->background[k], factors);
    zeroNonFinite(combined);
    return combined;
}

// Cake and chi profile come from the first integrator, so with several sectors they are made once
// per frame. The text returned is that of a failed write.
std::string FrameProcessor::writeExtras(const OutputNames &names, const FrameSource &source, const NdArray &frame,
                                        double nf, const Factors &factors, const std::vector<std::string> &header,
                                        const std::string &name)
{
    const JobRequest &r = m_plan->request;
    const integrate::Integrator &first = m_int->sample.front();
    const int abins = r.abins > 0 ? r.abins : 360;
    if (r.cake) {
        auto cake = first.cake(frame, abins, nf);
        if (auto *c = std::get_if<integrate::Cake>(&cake))
            if (std::string error = m_outputs.cake(names, *c, first.settings().unit, name); !error.empty())
                return error;
    }
    if (r.chi) {
        auto chi = first.chiProfile(frame, abins, nf);
        if (auto *pattern = std::get_if<integrate::Pattern>(&chi)) {
            Curve c = toCurve(std::move(*pattern));
            zeroNonFinite(c);
            if (std::string error = m_outputs.chiProfile(names, source, c, header); !error.empty())
                return error;
        }
    }
    if (m_int->norm) {
        // Applies the factors of combine() to the image, without the background. For SAXS with
        // calibration 2, thickness 0.1, transmission 0.5 and no concentration this is 2 / (0.1 ·
        // 0.5 · 1) = 40.
        double factor = r.calibration;
        if (r.kind == JobKind::Saxs)
            factor /= r.thickness * factors.sampleTransmission * (r.concentration > 0 ? r.concentration : 1.0);
        const NdArray normalised = m_int->norm->normalise(frame, nf, factor, r.doublePrecision);
        if (std::string error = m_outputs.normalised(names, normalised, name); !error.empty())
            return error;
    }
    return {};
}

FrameOutcome FrameProcessor::process(const FrameSource &source, const framekit::Image &image, bool multicolumn)
{
    FrameOutcome out;
    const JobPlan &p = *m_plan;
    const std::string name = std::filesystem::path(source.path).filename().string();
    const NdArray *frame = usableFrame(image, name, out);
    if (!frame)
        return out;

    const double nf = monitor(image.header, name, out.warnings);
    const Factors factors = factorsOf(image.header, out);
    const OutputNames names = m_outputs.names(source);
    const std::vector<std::string> header =
        m_outputs.header(source.path, m_int->sample.front().settings(), m_corrections, nf);
    std::optional<std::string> empty; // why the shown pattern holds no pixel
    for (std::size_t k = 0; k < m_int->sample.size(); ++k) {
        std::optional<std::string> emptyHere;
        std::optional<Curve> curve = result(k, *frame, nf, factors, name, out, emptyHere);
        if (!curve)
            return out;
        if (k == 0)
            empty = std::move(emptyHere);
        // Without sectors there is a single pattern under the plain name; with them k becomes the
        // number in the file name.
        const std::optional<std::size_t> sector = p.sectors.empty() ? std::nullopt : std::optional(k);
        if (std::string error = m_outputs.pattern(names, sector, source, *curve, header); !error.empty())
            return fatal(std::move(out), error);
        // The first pattern stands for the frame in the display. It is moved out only after it has
        // been written, and chiFile gets the path of that same pattern file.
        if (k == 0) {
            out.shown = std::move(*curve);
            out.chiFile = m_outputs.path(names.pattern(sector));
        }
    }
    out.showable = std::any_of(out.shown.intensity.begin(), out.shown.intensity.end(), [](double v) { return v > 0; });
    // The reason for an empty pattern comes first, because its zeros would otherwise also set off
    // the more general warning below.
    if (empty)
        out.warnings.push_back({"empty", "the frame " + name + " holds no pixel to integrate: " + *empty +
                                             "; its pattern of zeros is written but not shown"});
    else if (!out.showable)
        out.warnings.push_back({"nonpositive", "every intensity of " + name +
                                                   " is 0 or below (is the radial range outside the data?); "
                                                   "the pattern is written but not shown"});
    if (std::string error = writeExtras(names, source, *frame, nf, factors, header, name); !error.empty())
        return fatal(std::move(out), error);
    // Comes last, so a frame whose extra outputs failed adds no column.
    if (multicolumn)
        m_outputs.addColumn(names.stem, out.shown);
    return out;
}

std::string FrameProcessor::flush(bool force)
{
    return m_outputs.flush(force);
}

} // namespace ombrix::jobs
