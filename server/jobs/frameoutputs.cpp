/*
 * Turns the curves and images computed for a frame into files in the job's output folder, as text
 * tables and EDF images or, for curves of a NeXus job, as appended rows. open() has to succeed
 * before anything is written or a path is asked for, because the folder and the NeXus writer exist
 * only from then on. header() makes the description lines, and pattern() and chiProfile() each
 * adapt their own copy. Both write() and writeRow() ask refusedName() first, so that no frame
 * output takes the place of the multicolumn table, which gathers curves through addColumn() and is
 * written by flush().
 */
#include "frameoutputs.h"

#include "corrections.h"
#include "edfwriter.h"
#include "safefile.h"

#include <cmath>
#include <cstdio>

namespace ombrix::jobs {

namespace {

// Ten significant digits without trailing zeros: 0.1 gives "0.1" and 1.5e-10 gives "1.5e-10". The
// longest result, with sign, point and a three-digit exponent, stays well within the 32 bytes.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// An empty axis gives "0", since front() must not be called on an empty vector.
std::string firstText(const std::vector<double> &axis)
{
    return axis.empty() ? "0" : number(axis.front());
}

std::string lastText(const std::vector<double> &axis)
{
    return axis.empty() ? "0" : number(axis.back());
}

} // namespace

FrameOutputs::FrameOutputs(std::shared_ptr<const JobPlan> plan, const ServerConfig &config)
    : m_plan(std::move(plan)), m_config(config)
{
    // The table exists only when the request names one; the other methods test m_multicolumn
    // instead of looking at the request again.
    if (!m_plan->request.multicolumnName.empty())
        m_multicolumn.emplace(m_plan->request.multicolumnName, config.multicolumnMaxColumns);
}

FrameOutputs::~FrameOutputs() = default;

std::string FrameOutputs::open()
{
    auto folder = OutputFolder::open(m_plan->folder, m_plan->request.subdir);
    if (auto *error = std::get_if<std::string>(&folder))
        return *error;
    m_folder.emplace(std::get<OutputFolder>(std::move(folder)));
    if (m_plan->nexus) {
        m_nexus.emplace(*m_folder);
        m_maskChecksum = jobinputs::maskChecksum(m_plan->mask);
    }
    return {};
}

// Without a series name the frame's own stem stands in, so a source with stem "a_001" and no
// series gets "a_001" for both.
OutputNames FrameOutputs::names(const FrameSource &source) const
{
    const std::string stem = source.stem.empty() ? outputStem(source.path) : source.stem;
    return {stem, source.series.empty() ? stem : source.series, m_plan->ext, m_plan->nexus};
}

// Dereferences m_folder, so it may be called only after open() has succeeded.
std::string FrameOutputs::path(const std::string &name) const
{
    return m_folder->path() + "/" + name;
}

// The "columns:" line has to stay last: pattern() inserts its sector line just before it and
// chiProfile() overwrites it.
std::vector<std::string> FrameOutputs::header(const std::string &framePath, const integrate::IntegrationSettings &s,
                                              const JobCorrections &c, double nf) const
{
    const JobPlan &p = *m_plan;
    const integrate::Geometry &g = p.geometry;
    // Grows by one item per correction in use, for example "solid angle, polarization 0.99, dark".
    // Dark and flat are judged by the arrays really loaded, not by the file names in the plan.
    std::string corrections = s.solidAngle ? "solid angle" : "no solid angle";
    if (s.polarization)
        corrections += ", polarization " + number(*s.polarization);
    if (!c.darkSample.isEmpty())
        corrections += ", dark";
    if (!c.flood.isEmpty())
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

std::string FrameOutputs::refusedName(const std::string &name) const
{
    if (m_multicolumn && m_multicolumn->takesName(name))
        return "the output " + quoted(name) + " would replace the multicolumn table; choose another multicolumn name";
    return {};
}

std::string FrameOutputs::write(const std::string &name, std::string_view bytes)
{
    if (std::string refused = refusedName(name); !refused.empty())
        return refused;
    return m_folder->write(name, bytes);
}

// Needs m_nexus, which open() creates only for a NeXus job; both callers check the plan's nexus
// flag first.
std::string FrameOutputs::writeRow(const std::string &name, const FrameSource &source, const Curve &curve,
                                   const nexus::RadialAxis &axis, const std::vector<std::string> &header)
{
    if (std::string refused = refusedName(name); !refused.empty())
        return refused;
    const JobPlan &p = *m_plan;
    nexus::SeriesDescription d;
    d.layout = axis.layout;
    d.title = names(source).series;
    // Cuts the frame number off a stack path: "/d/run.h5::[12]" becomes "/d/run.h5". Without "::["
    // rfind() gives npos and the whole path is kept.
    d.run = source.path.substr(0, source.path.rfind("::["));
    d.axisName = axis.name;
    d.axisUnits = axis.units;
    d.axis = curve.x;
    d.program = "ombrix-server";
    d.version = OMBRIX_VERSION;
    std::string settings;
    for (const std::string &line : header)
        settings += line + "\n";
    d.notes = {{"settings", settings}, {"poni", p.poniText}, {"mask", m_maskChecksum}};
    return m_nexus->append(name, std::move(d), {curve.intensity, curve.sigma, std::int64_t(source.index), source.path});
}

// `header` is taken by value, so the sector line added here does not show up in the caller's lines
// for the next sector. It must not be empty, as the insertion point is end() - 1.
std::string FrameOutputs::pattern(const OutputNames &names, std::optional<std::size_t> sector,
                                  const FrameSource &source, const Curve &curve, std::vector<std::string> header)
{
    const JobPlan &p = *m_plan;
    if (sector)
        header.insert(header.end() - 1,
                      "sector: " + number(p.sectors[*sector].a0) + " to " + number(p.sectors[*sector].a1) + " deg");
    const std::string file = names.pattern(sector);
    if (!p.nexus)
        return write(file, textTable(header, {&curve.x, &curve.intensity, &curve.sigma}));
    // NXcanSAS for small-angle patterns in Q, plain NXdata otherwise.
    nexus::RadialAxis axis = nexus::radialAxis(integrate::unitName(p.integration.unit));
    // radialAxis() is given the unit alone and cannot tell the job kinds apart, so a WAXS pattern
    // is set to plain NXdata here whatever its unit.
    if (p.request.kind == JobKind::Waxs)
        axis.layout = nexus::Layout::NxData;
    return writeRow(file, source, curve, axis, header);
}

std::string FrameOutputs::chiProfile(const OutputNames &names, const FrameSource &source, const Curve &curve,
                                     std::vector<std::string> header)
{
    // The x values are angles here, so the radial column line from header() would be wrong. back()
    // needs at least one line in `header`.
    header.back() = "columns: chi_deg I sigma";
    const std::string file = names.chiProfile();
    if (!m_plan->nexus)
        return write(file, textTable(header, {&curve.x, &curve.intensity, &curve.sigma}));
    return writeRow(file, source, curve, {"chi", "degrees", nexus::Layout::NxData}, header);
}

// One image row per chi bin and one column per radial bin. The intensities are copied by flat
// index, so they must already be in that order and number no more than chi bins times radial bins.
std::string FrameOutputs::cake(const OutputNames &names, const integrate::Cake &c, integrate::Unit unit,
                               const std::string &frameName)
{
    NdArray image(DType::Float32, {c.chi.size(), c.radial.size()});
    float *d = image.data<float>();
    // NaN and infinite values are stored as 0, so in the file they look the same as a true zero.
    for (std::size_t i = 0; i < c.intensity.size(); ++i)
        d[i] = std::isfinite(c.intensity[i]) ? float(c.intensity[i]) : 0.0f;
    const framekit::Header h{{"Radial_unit", integrate::unitName(unit)}, {"Radial_first", firstText(c.radial)},
                             {"Radial_last", lastText(c.radial)},        {"Chi_first_deg", firstText(c.chi)},
                             {"Chi_last_deg", lastText(c.chi)},          {"Source", frameName}};
    return write(names.cake(), framekit::toEdf(image, h));
}

std::string FrameOutputs::normalised(const OutputNames &names, const NdArray &frame, const std::string &frameName)
{
    return write(names.normalised(), framekit::toEdf(frame, {{"Source", frameName}}));
}

void FrameOutputs::addColumn(const std::string &stem, const Curve &curve)
{
    if (m_multicolumn)
        m_multicolumn->add(stem, curve.x, curve.intensity);
}

// Without `force` the NeXus files stay open for further rows, and the configured interval is
// handed to the table to decide whether it is due.
std::string FrameOutputs::flush(bool force)
{
    if (force && m_nexus)
        if (std::string error = m_nexus->close(); !error.empty())
            return error;
    // m_folder is still empty when a job ends before open() succeeded; there is then nowhere to
    // write the table.
    if (!m_multicolumn || !m_folder)
        return {};
    return m_multicolumn->flush(*m_folder, m_config.multicolumnInterval, force);
}

} // namespace ombrix::jobs
