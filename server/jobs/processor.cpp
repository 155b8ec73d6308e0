#include "processor.h"

#include "corrections.h"
#include "edfwriter.h"
#include "jobbudget.h"
#include "meanframe.h"
#include "safefile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace ombrix::jobs {

namespace fs = std::filesystem;

struct FrameProcessor::Integrators
{
    std::size_t rows = 0, cols = 0;
    // One per sector with slices, else one.
    std::vector<integrate::Integrator> sample;
    std::vector<Curve> background; // per integrator, when a background is subtracted
    std::optional<PixelNorm> norm;
};

namespace {

FrameOutcome fatal(FrameOutcome out, const std::string &error)
{
    out.status = FrameOutcome::Status::Fatal;
    out.error = error;
    return out;
}

Curve toCurve(integrate::Pattern &&p)
{
    return Curve{std::move(p.x), std::move(p.intensity), std::move(p.sigma)};
}

void scale(Curve &c, double f)
{
    for (double &v : c.intensity)
        v /= f;
    for (double &v : c.sigma)
        v /= f;
}

// Non-finite values would make the line unreadable for strict JSON readers: they become 0.
void finite(Curve &c)
{
    for (auto *v : {&c.x, &c.intensity, &c.sigma})
        for (double &d : *v)
            if (!std::isfinite(d))
                d = 0;
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

} // namespace

Curve combine(const Curve &s, const Curve *b, const Factors &f)
{
    const bool saxs = f.kind == JobKind::Saxs;
    const double ts = saxs ? f.sampleTransmission : 1.0, tb = saxs ? f.backgroundTransmission : 1.0;
    double factor = f.calibration;
    if (saxs) {
        factor /= f.thickness;
        if (f.concentration > 0)
            factor /= f.concentration;
    }
    const double k = b ? f.bkgCoef : 0.0;
    Curve out;
    out.x = s.x;
    out.intensity.resize(s.intensity.size());
    out.sigma.resize(s.sigma.size());
    for (std::size_t i = 0; i < s.intensity.size(); ++i) {
        const double ib = k != 0 && i < b->intensity.size() ? b->intensity[i] : 0.0;
        const double sb = k != 0 && i < b->sigma.size() ? b->sigma[i] : 0.0;
        const double ss = i < s.sigma.size() ? s.sigma[i] : 0.0;
        out.intensity[i] = factor * (s.intensity[i] / ts - k * ib / tb);
        if (i < out.sigma.size())
            out.sigma[i] = std::abs(factor) * std::sqrt(ss * ss / (ts * ts) + k * k * sb * sb / (tb * tb));
    }
    return out;
}

std::optional<double> windowMean(const Curve &c, double lo, double hi)
{
    if (lo > hi)
        std::swap(lo, hi);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < c.x.size() && i < c.intensity.size(); ++i)
        if (c.x[i] >= lo && c.x[i] <= hi) {
            sum += c.intensity[i];
            ++n;
        }
    if (n == 0 || !(sum / double(n) > 0))
        return std::nullopt;
    return sum / double(n);
}

std::optional<double> headerNumber(const framekit::Header &header, const std::vector<std::string> &keys)
{
    for (const std::string &key : keys)
        if (const std::optional<std::string> v = framekit::headerValue(header, key)) {
            char *end = nullptr;
            const double d = std::strtod(v->c_str(), &end);
            if (end != v->c_str() && std::isfinite(d))
                return d;
        }
    return std::nullopt;
}

FrameProcessor::FrameProcessor(std::shared_ptr<const JobPlan> plan, const ServerConfig &config,
                               std::function<bool()> cancelled)
    : m_plan(std::move(plan)), m_config(config), m_cancelled(std::move(cancelled))
{
    auto it = config.beamlines.find(m_plan->request.beamline);
    if (it == config.beamlines.end())
        it = config.beamlines.find("default");
    if (it != config.beamlines.end())
        m_keys = it->second;
    if (!m_plan->request.multicolumnName.empty())
        m_multicolumn.emplace(m_plan->request.multicolumnName, config.multicolumnMaxColumns);
}

FrameProcessor::~FrameProcessor() = default;

std::string FrameProcessor::loadCorrections()
{
    const JobPlan &p = *m_plan;
    const std::size_t maxBytes = m_config.maxFrameBytes;
    MeanFrame dark = meanFrame(p.darkSample, "dark file", {}, maxBytes, m_cancelled);
    if (!dark.error.empty())
        return dark.error;
    m_darkSample = std::move(dark.mean);
    MeanFrame darkB = meanFrame(p.darkBackground, "background dark file", {}, maxBytes, m_cancelled);
    if (!darkB.error.empty())
        return darkB.error;
    m_darkBackground = std::move(darkB.mean);
    if (!p.flood.empty()) {
        MeanFrame flood = meanFrame({p.flood}, "flood file", {}, maxBytes, m_cancelled);
        if (!flood.error.empty())
            return flood.error;
        m_flood = std::move(flood.mean);
    }
    if (p.request.bkgCoef != 0 && !p.backgroundFiles.empty()) {
        MeanFrame bkg = meanFrame(p.backgroundFiles, "background file",
                                  {m_keys.monitor, m_keys.transmission, m_keys.diode}, maxBytes, m_cancelled);
        if (!bkg.error.empty())
            return bkg.error;
        m_background = std::move(bkg.mean);
        if (p.normalization == Normalization::Monitor)
            m_backgroundMonitor = bkg.headerMeans[0].value_or(1.0);
        m_backgroundTransmission = bkg.headerMeans[1];
        if (!m_backgroundTransmission && bkg.headerMeans[2] && bkg.headerMeans[0] && *bkg.headerMeans[0] != 0)
            m_backgroundTransmission = *bkg.headerMeans[2] / *bkg.headerMeans[0];
    }
    return {};
}

std::string FrameProcessor::build(std::size_t rows, std::size_t cols, std::vector<FrameWarning> &warnings)
{
    const JobPlan &p = *m_plan;
    const integrate::Spline *spline = p.spline ? &*p.spline : nullptr;
    const integrate::Corrections corrections{p.mask, m_darkSample, m_flood};
    using Named = std::pair<const NdArray *, const char *>;
    for (const auto &[array, what] :
         {Named{&p.mask, "mask"}, Named{&m_darkSample, "mean dark"}, Named{&m_flood, "flood"},
          Named{&m_background, "mean background"}, Named{&m_darkBackground, "mean background dark"}})
        if (!array->isEmpty() && (array->dim(0) != rows || array->dim(1) != cols))
            return std::string("the ") + what + " is " + shapeText(array->dim(0), array->dim(1)) + ", the frames " +
                   shapeText(rows, cols);

    if (std::string error = checkBudget(p, rows, cols, m_config.jobMemoryBytes); !error.empty())
        return error;
    auto folder = OutputFolder::open(p.folder, p.request.subdir);
    if (auto *error = std::get_if<std::string>(&folder))
        return *error;
    m_out.emplace(std::get<OutputFolder>(std::move(folder)));
    if (p.nexus)
        m_nexus.emplace(*m_out);

    auto ints = std::make_unique<Integrators>();
    ints->rows = rows;
    ints->cols = cols;
    auto create = [&](const integrate::IntegrationSettings &s, const integrate::Corrections &c,
                      std::vector<integrate::Integrator> &into) -> std::string {
        // One set-up takes a while on a large detector; with many slices, a stop must not wait for all.
        if (m_cancelled())
            return std::string(kStopped);
        auto made = integrate::Integrator::create(p.geometry, rows, cols, s, c, spline);
        if (auto *error = std::get_if<std::string>(&made))
            return *error;
        into.push_back(std::get<integrate::Integrator>(std::move(made)));
        return {};
    };
    std::vector<integrate::IntegrationSettings> settings;
    if (p.sectors.empty())
        settings.push_back(p.integration);
    for (const integrate::Arc &arc : p.sectors) {
        settings.push_back(p.integration);
        settings.back().azimuth = arc;
    }
    for (const auto &s : settings)
        if (std::string error = create(s, corrections, ints->sample); !error.empty())
            return error;

    if (!m_background.isEmpty()) {
        // The background is integrated once, with its own dark when that differs from the sample's.
        std::vector<integrate::Integrator> own;
        const bool sameDark = m_darkBackground.isEmpty() && m_darkSample.isEmpty();
        if (!sameDark)
            for (const auto &s : settings)
                if (std::string error = create(s, {p.mask, m_darkBackground, m_flood}, own); !error.empty())
                    return error;
        const auto &bkgInts = sameDark ? ints->sample : own;
        for (const integrate::Integrator &integrator : bkgInts) {
            auto pattern = integrator.integrate(m_background, m_backgroundMonitor);
            if (auto *error = std::get_if<std::string>(&pattern))
                return "the background cannot be integrated: " + *error;
            Curve c = toCurve(std::get<integrate::Pattern>(std::move(pattern)));
            if (p.normalization == Normalization::Bkg) {
                if (auto mean = windowMean(c, *p.request.normrange[0], *p.request.normrange[1]))
                    scale(c, *mean);
                else
                    warnings.push_back({"bkgwindow", "the normalization range holds no bin with intensity above 0; "
                                                     "the pattern is not normalised"});
            }
            ints->background.push_back(std::move(c));
        }
    }
    if (p.request.save)
        ints->norm.emplace(p.geometry, rows, cols, ints->sample.front().settings(), corrections, spline);
    m_int = std::move(ints);
    return {};
}

double FrameProcessor::monitor(const framekit::Header &header, const std::string &what,
                               std::vector<FrameWarning> &warnings) const
{
    if (m_plan->normalization != Normalization::Monitor)
        return 1.0;
    const std::optional<double> m = headerNumber(header, m_keys.monitor);
    if (m && *m > 0)
        return *m;
    warnings.push_back({"monitor", "no monitor value in the header of " + what + "; the frame is not normalised"});
    return 1.0;
}

std::optional<double> FrameProcessor::transmission(const framekit::Header &header) const
{
    if (auto t = headerNumber(header, m_keys.transmission))
        return t;
    const auto diode = headerNumber(header, m_keys.diode), mon = headerNumber(header, m_keys.monitor);
    if (diode && mon && *mon != 0)
        return *diode / *mon;
    return std::nullopt;
}

std::string FrameProcessor::write(const std::string &name, std::string_view bytes)
{
    if (m_multicolumn && m_multicolumn->takesName(name))
        return "the output " + quoted(name) + " would replace the multicolumn table; choose another multicolumn name";
    return m_out->write(name, bytes);
}

std::string FrameProcessor::writeRow(const std::string &name, const FrameSource &source, const Curve &curve,
                                     const nexus::RadialAxis &axis, const std::vector<std::string> &header)
{
    if (m_multicolumn && m_multicolumn->takesName(name))
        return "the output " + quoted(name) + " would replace the multicolumn table; choose another multicolumn name";
    const JobPlan &p = *m_plan;
    nexus::SeriesDescription d;
    d.layout = axis.layout;
    d.title = source.series;
    d.run = source.path.substr(0, source.path.rfind("::["));
    d.axisName = axis.name;
    d.axisUnits = axis.units;
    d.axis = curve.x;
    d.program = "ombrix-server";
    d.version = OMBRIX_VERSION;
    std::string settings;
    for (const std::string &line : header)
        settings += line + "\n";
    d.notes = {{"settings", settings}, {"poni", p.poniText}, {"mask", jobinputs::maskChecksum(p.mask)}};
    return m_nexus->append(name, std::move(d),
                           {curve.intensity, curve.sigma, std::int64_t(source.index), source.path});
}

std::vector<std::string> FrameProcessor::describe(const std::string &framePath, double nf) const
{
    const JobPlan &p = *m_plan;
    const integrate::Geometry &g = p.geometry;
    const integrate::IntegrationSettings &s = m_int->sample.front().settings();
    std::string corrections = s.solidAngle ? "solid angle" : "no solid angle";
    if (s.polarization)
        corrections += ", polarization " + number(*s.polarization);
    if (!m_darkSample.isEmpty())
        corrections += ", dark";
    if (!m_flood.isEmpty())
        corrections += ", flat";
    if (s.incidenceT0)
        corrections += ", incidence t0 " + number(*s.incidenceT0);
    if (p.spline)
        corrections += ", spline";
    return {
        "image: " + escapedName(framePath),
        "detector: " + g.detector.name + "  distance: " + number(g.dist) + " m  poni1: " + number(g.poni1) +
            " m  poni2: " + number(g.poni2) + " m",
        "rot1: " + number(g.rot1) + "  rot2: " + number(g.rot2) + "  rot3: " + number(g.rot3) +
            " rad  wavelength: " + number(g.wavelength) + " m",
        std::string("unit: ") + integrate::unitName(s.unit) + "  bins: " + std::to_string(s.bins) +
            "  corrections: " + corrections,
        "normalization: " + p.request.normalization + " (factor " + number(nf) + ")  background coefficient: " +
            number(p.request.bkgCoef) + "  calibration: " + number(p.request.calibration),
        std::string("columns: ") + integrate::unitName(s.unit) + " I sigma",
    };
}

FrameOutcome FrameProcessor::process(const FrameSource &source, const framekit::Image &image, bool multicolumn)
{
    FrameOutcome out;
    const JobPlan &p = *m_plan;
    const std::string &path = source.path;
    const std::string name = fs::path(path).filename().string();
    if (!image.array || image.array->ndim() != 2) {
        out.status = FrameOutcome::Status::Skipped;
        out.warnings.push_back({"unreadable", "the frame " + name + " holds no 2-D image; skipped"});
        return out;
    }
    const NdArray &frame = *image.array;
    if (!m_int) {
        const auto fit = integrate::fitFrameShape(p.geometry.detector, frame.dim(0), frame.dim(1));
        if (auto *error = std::get_if<std::string>(&fit)) {
            out.status = FrameOutcome::Status::Skipped;
            out.warnings.push_back(
                {"shape", "the frame " + name + " does not fit the detector: " + *error + "; skipped"});
            return out;
        }
        if (std::string error = build(frame.dim(0), frame.dim(1), out.warnings); !error.empty()) {
            out.status = FrameOutcome::Status::Fatal;
            out.error = std::move(error);
            return out;
        }
    } else if (frame.dim(0) != m_int->rows || frame.dim(1) != m_int->cols) {
        out.status = FrameOutcome::Status::Skipped;
        out.warnings.push_back({"shape", "the frame " + name + " is " + shapeText(frame.dim(0), frame.dim(1)) +
                                             ", the job's frames " + shapeText(m_int->rows, m_int->cols) +
                                             "; skipped"});
        return out;
    }

    const double nf = monitor(image.header, name, out.warnings);
    Factors factors{p.request.kind, p.request.bkgCoef, p.request.calibration, p.request.thickness,
                    p.request.concentration};
    if (p.request.kind == JobKind::Saxs) {
        out.transmission = transmission(image.header);
        factors.sampleTransmission = out.transmission.value_or(1.0);
        factors.backgroundTransmission = m_backgroundTransmission.value_or(1.0);
    }
    const std::string stem = source.stem.empty() ? outputStem(path) : source.stem;
    const OutputNames names{stem, source.series.empty() ? stem : source.series, p.ext, p.nexus};
    // NXcanSAS for small-angle patterns in Q, plain NXdata otherwise.
    nexus::RadialAxis axis = nexus::radialAxis(integrate::unitName(p.integration.unit));
    if (p.request.kind == JobKind::Waxs)
        axis.layout = nexus::Layout::NxData;
    const std::vector<std::string> header = describe(path, nf);
    std::optional<std::string> empty; // why the shown pattern holds no pixel
    for (std::size_t k = 0; k < m_int->sample.size(); ++k) {
        auto pattern = m_int->sample[k].integrate(frame, nf);
        if (auto *error = std::get_if<std::string>(&pattern)) {
            out.status = FrameOutcome::Status::Skipped;
            out.warnings.push_back({"integrate", "the frame " + name + " cannot be integrated: " + *error});
            return out;
        }
        if (k == 0)
            empty = integrate::emptyReason(m_int->sample[k], std::get<integrate::Pattern>(pattern));
        Curve c = toCurve(std::get<integrate::Pattern>(std::move(pattern)));
        if (p.normalization == Normalization::Bkg) {
            if (auto mean = windowMean(c, *p.request.normrange[0], *p.request.normrange[1]))
                scale(c, *mean);
            else
                out.warnings.push_back({"bkgwindow", "the normalization range holds no bin with intensity above 0 "
                                                     "in " +
                                                         name + "; the pattern is not normalised"});
        }
        Curve result = combine(c, m_int->background.empty() ? nullptr : &m_int->background[k], factors);
        finite(result);
        const std::string file = names.pattern(p.sectors.empty() ? std::nullopt : std::optional(k));
        std::vector<std::string> lines = header;
        if (!p.sectors.empty())
            lines.insert(lines.end() - 1,
                         "sector: " + number(p.sectors[k].a0) + " to " + number(p.sectors[k].a1) + " deg");
        if (std::string error = p.nexus ? writeRow(file, source, result, axis, lines)
                                        : write(file, textTable(lines, {&result.x, &result.intensity, &result.sigma}));
            !error.empty())
            return fatal(std::move(out), error);
        if (k == 0) {
            out.shown = std::move(result);
            out.chiFile = m_out->path() + "/" + file;
        }
    }
    out.showable = std::any_of(out.shown.intensity.begin(), out.shown.intensity.end(), [](double v) { return v > 0; });
    if (empty)
        out.warnings.push_back({"empty", "the frame " + name + " holds no pixel to integrate: " + *empty +
                                             "; its pattern of zeros is written but not shown"});
    else if (!out.showable)
        out.warnings.push_back({"nonpositive", "every intensity of " + name +
                                                   " is 0 or below (is the radial range outside the data?); "
                                                   "the pattern is written but not shown"});

    const integrate::Integrator &first = m_int->sample.front();
    const int abins = p.request.abins > 0 ? p.request.abins : 360;
    if (p.request.cake) {
        auto cake = first.cake(frame, abins, nf);
        if (auto *c = std::get_if<integrate::Cake>(&cake)) {
            NdArray image2d(DType::Float32, {c->chi.size(), c->radial.size()});
            float *d = image2d.data<float>();
            for (std::size_t i = 0; i < c->intensity.size(); ++i)
                d[i] = std::isfinite(c->intensity[i]) ? float(c->intensity[i]) : 0.0f;
            const framekit::Header h{{"Radial_unit", integrate::unitName(first.settings().unit)},
                                     {"Radial_first", c->radial.empty() ? "0" : number(c->radial.front())},
                                     {"Radial_last", c->radial.empty() ? "0" : number(c->radial.back())},
                                     {"Chi_first_deg", c->chi.empty() ? "0" : number(c->chi.front())},
                                     {"Chi_last_deg", c->chi.empty() ? "0" : number(c->chi.back())},
                                     {"Source", name}};
            if (std::string error = write(names.cake(), framekit::toEdf(image2d, h)); !error.empty())
                return fatal(std::move(out), error);
        }
    }
    if (p.request.chi) {
        auto chi = first.chiProfile(frame, abins, nf);
        if (auto *pattern = std::get_if<integrate::Pattern>(&chi)) {
            Curve c = toCurve(std::move(*pattern));
            finite(c);
            std::vector<std::string> lines = header;
            lines.back() = "columns: chi_deg I sigma";
            const std::string file = names.chiProfile();
            if (std::string error = p.nexus ? writeRow(file, source, c, {"chi", "degrees", nexus::Layout::NxData}, lines)
                                            : write(file, textTable(lines, {&c.x, &c.intensity, &c.sigma}));
                !error.empty())
                return fatal(std::move(out), error);
        }
    }
    if (m_int->norm) {
        double factor = p.request.calibration;
        if (p.request.kind == JobKind::Saxs)
            factor /= p.request.thickness * factors.sampleTransmission *
                      (p.request.concentration > 0 ? p.request.concentration : 1.0);
        const NdArray normalised = m_int->norm->normalise(frame, nf, factor, p.request.doublePrecision);
        if (std::string error = write(names.normalised(), framekit::toEdf(normalised, {{"Source", name}}));
            !error.empty())
            return fatal(std::move(out), error);
    }
    if (m_multicolumn && multicolumn)
        m_multicolumn->add(stem, out.shown.x, out.shown.intensity);
    return out;
}

std::string FrameProcessor::flush(bool force)
{
    if (force && m_nexus)
        if (std::string error = m_nexus->close(); !error.empty())
            return error;
    if (!m_multicolumn || !m_out)
        return {};
    return m_multicolumn->flush(*m_out, m_config.multicolumnInterval, force);
}

} // namespace ombrix::jobs
