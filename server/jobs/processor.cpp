#include "processor.h"

#include "edfwriter.h"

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

// Creates the output folder below the data folder one level at a time, looking where each level really
// leads before going deeper: a symbolic link inside the data folder can neither take the outputs elsewhere
// nor make the server create folders outside it.
std::string makeOutputFolder(const std::string &folder, const std::string &outFolder)
{
    std::error_code ec;
    const fs::path base = fs::canonical(folder, ec);
    if (ec)
        return "the data folder \"" + folder + "\" cannot be reached: " + ec.message();
    const std::string inside = base.string() + "/";
    fs::path current = base;
    for (const fs::path &part : fs::path(outFolder).lexically_relative(fs::path(folder).lexically_normal())) {
        if (part.empty() || part == ".")
            continue;
        // mkdir does not follow a link in the last place, so only a real new folder appears here.
        fs::create_directory(current / part, ec);
        if (!ec)
            current = fs::canonical(current / part, ec);
        if (ec)
            return "cannot create the output folder \"" + outFolder + "\": " + ec.message();
        if (current != base && current.string().rfind(inside, 0) != 0)
            return "the output folder \"" + outFolder + "\" lies outside the data folder";
    }
    return {};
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

std::string shapeText(std::size_t rows, std::size_t cols)
{
    return std::to_string(rows) + " x " + std::to_string(cols);
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The mean of the frames in `files` as float64, with the mean of their header values for `keys` lists.
struct MeanFrame
{
    NdArray mean;
    std::vector<std::optional<double>> headerMeans;
    std::string error;
};

MeanFrame meanFrame(const std::vector<std::string> &files, const std::string &what,
                    const std::vector<std::vector<std::string>> &keys)
{
    MeanFrame out;
    std::vector<double> sum;
    std::vector<double> headerSum(keys.size(), 0.0);
    std::vector<std::size_t> headerCount(keys.size(), 0);
    std::size_t rows = 0, cols = 0;
    for (const std::string &file : files) {
        framekit::OpenResult opened = framekit::openImage(file);
        if (!opened || !opened.image->array || opened.image->array->ndim() != 2) {
            out.error = "the " + what + " \"" + file + "\" cannot be read: " +
                        (opened.error.empty() ? std::string("it holds no 2-D image") : opened.error);
            return out;
        }
        const NdArray &a = *opened.image->array;
        if (sum.empty()) {
            rows = a.dim(0);
            cols = a.dim(1);
            sum.assign(a.size(), 0.0);
        } else if (a.dim(0) != rows || a.dim(1) != cols) {
            out.error = "the " + what + " \"" + file + "\" is " + shapeText(a.dim(0), a.dim(1)) + ", the first one " +
                        shapeText(rows, cols);
            return out;
        }
        dispatchDType(a.dtype(), [&](auto tag) {
            using T = decltype(tag);
            const T *p = a.data<T>();
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += double(p[i]);
        });
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (auto v = headerNumber(opened.image->header, keys[k])) {
                headerSum[k] += *v;
                ++headerCount[k];
            }
    }
    if (files.empty())
        return out;
    for (double &v : sum)
        v /= double(files.size());
    out.mean = NdArray::fromValues<double>({rows, cols}, sum);
    for (std::size_t k = 0; k < keys.size(); ++k)
        out.headerMeans.push_back(headerCount[k] ? std::optional(headerSum[k] / double(headerCount[k])) : std::nullopt);
    return out;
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

FrameProcessor::FrameProcessor(std::shared_ptr<const JobPlan> plan, const ServerConfig &config)
    : m_plan(std::move(plan)), m_config(config)
{
    auto it = config.beamlines.find(m_plan->request.beamline);
    if (it == config.beamlines.end())
        it = config.beamlines.find("default");
    if (it != config.beamlines.end())
        m_keys = it->second;
    if (!m_plan->request.multicolumnName.empty())
        m_multicolumn.emplace(m_plan->outFolder + "/" + m_plan->request.multicolumnName, config.multicolumnMaxColumns);
}

FrameProcessor::~FrameProcessor() = default;

std::string FrameProcessor::loadCorrections()
{
    const JobPlan &p = *m_plan;
    MeanFrame dark = meanFrame(p.darkSample, "dark file", {});
    if (!dark.error.empty())
        return dark.error;
    m_darkSample = std::move(dark.mean);
    MeanFrame darkB = meanFrame(p.darkBackground, "background dark file", {});
    if (!darkB.error.empty())
        return darkB.error;
    m_darkBackground = std::move(darkB.mean);
    if (!p.flood.empty()) {
        MeanFrame flood = meanFrame({p.flood}, "flood file", {});
        if (!flood.error.empty())
            return flood.error;
        m_flood = std::move(flood.mean);
    }
    if (p.request.bkgCoef != 0 && !p.backgroundFiles.empty()) {
        MeanFrame bkg =
            meanFrame(p.backgroundFiles, "background file", {m_keys.monitor, m_keys.transmission, m_keys.diode});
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

    if (std::string error = makeOutputFolder(p.folder, p.outFolder); !error.empty())
        return error;

    auto ints = std::make_unique<Integrators>();
    ints->rows = rows;
    ints->cols = cols;
    auto create = [&](const integrate::IntegrationSettings &s, const integrate::Corrections &c,
                      std::vector<integrate::Integrator> &into) -> std::string {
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

std::string FrameProcessor::write(const std::string &path, std::string_view bytes)
{
    return writeAtomically(path, bytes);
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
        "image: " + framePath,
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

FrameOutcome FrameProcessor::process(const std::string &path, const framekit::Image &image, bool multicolumn)
{
    FrameOutcome out;
    const JobPlan &p = *m_plan;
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
    const std::string stem = outputStem(path);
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
        const std::string file =
            p.outFolder + "/" + stem + (p.sectors.empty() ? "" : "_s" + std::to_string(k)) + "." + p.ext;
        std::vector<std::string> lines = header;
        if (!p.sectors.empty())
            lines.insert(lines.end() - 1,
                         "sector: " + number(p.sectors[k].a0) + " to " + number(p.sectors[k].a1) + " deg");
        if (std::string error = write(file, textTable(lines, {&result.x, &result.intensity, &result.sigma}));
            !error.empty())
            out.warnings.push_back({"write", error});
        if (k == 0) {
            out.shown = std::move(result);
            out.chiFile = file;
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
            if (std::string error =
                    write(p.outFolder + "/" + stem + std::string(kCakeSuffix), framekit::toEdf(image2d, h));
                !error.empty())
                out.warnings.push_back({"write", error});
        }
    }
    if (p.request.chi) {
        auto chi = first.chiProfile(frame, abins, nf);
        if (auto *pattern = std::get_if<integrate::Pattern>(&chi)) {
            Curve c = toCurve(std::move(*pattern));
            finite(c);
            std::vector<std::string> lines = header;
            lines.back() = "columns: chi_deg I sigma";
            if (std::string error =
                    write(p.outFolder + "/" + stem + "_chi." + p.ext, textTable(lines, {&c.x, &c.intensity, &c.sigma}));
                !error.empty())
                out.warnings.push_back({"write", error});
        }
    }
    if (m_int->norm) {
        double factor = p.request.calibration;
        if (p.request.kind == JobKind::Saxs)
            factor /= p.request.thickness * factors.sampleTransmission *
                      (p.request.concentration > 0 ? p.request.concentration : 1.0);
        const NdArray normalised = m_int->norm->normalise(frame, nf, factor, p.request.doublePrecision);
        if (std::string error = write(p.outFolder + "/" + stem + std::string(kNormSuffix),
                                      framekit::toEdf(normalised, {{"Source", name}}));
            !error.empty())
            out.warnings.push_back({"write", error});
    }
    if (m_multicolumn && multicolumn)
        m_multicolumn->add(stem, out.shown.x, out.shown.intensity);
    return out;
}

std::string FrameProcessor::flush(bool force)
{
    if (!m_multicolumn)
        return {};
    return m_multicolumn->flush(m_config.multicolumnInterval, force);
}

} // namespace ombrix::jobs
