#include "jobsettings.h"

#include "framekit.h"
#include "h5stack.h"
#include "jobbudget.h"
#include "jobinputs.h"
#include "outputs.h"
#include "requestfiles.h"
#include "requestkeys.h"
#include "safefile.h"
#include "stackfeed.h"
#include "textutil.h"

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace ombrix::jobs {

namespace fs = std::filesystem;
namespace key = request::key;

namespace {

void readText(const Json &m, const char *key, std::string &out)
{
    if (auto it = m.find(key); it != m.end() && it->is_string())
        out = it->get<std::string>();
}

void readBool(const Json &m, const char *key, bool &out)
{
    if (auto it = m.find(key); it != m.end() && it->is_boolean())
        out = it->get<bool>();
}

void readNumber(const Json &m, const char *key, double &out)
{
    if (auto it = m.find(key); it != m.end() && it->is_number())
        out = it->get<double>();
}

void readInt(const Json &m, const char *key, int &out)
{
    if (auto it = m.find(key); it != m.end() && it->is_number()) {
        const double v = it->get<double>();
        if (std::isfinite(v) && std::abs(v) < 1e9)
            out = static_cast<int>(v);
    }
}

void readTexts(const Json &m, const char *key, std::vector<std::string> &out)
{
    auto it = m.find(key);
    if (it == m.end() || !it->is_array())
        return;
    out.clear();
    for (const Json &v : *it)
        if (v.is_string() && !v.get<std::string>().empty())
            out.push_back(v.get<std::string>());
}

void readPair(const Json &m, const char *key, std::array<double, 2> &out)
{
    auto it = m.find(key);
    if (it != m.end() && it->is_array() && it->size() == 2 && (*it)[0].is_number() && (*it)[1].is_number())
        out = {(*it)[0].get<double>(), (*it)[1].get<double>()};
}

std::string kindLabel(JobKind kind)
{
    return kind == JobKind::Waxs ? "WAXS" : "SAXS";
}

// A file path from the request: relative ones are taken from the data folder.
std::string resolve(const std::string &folder, const std::string &path)
{
    const fs::path p(path);
    return (p.is_absolute() ? p : fs::path(folder) / p).lexically_normal().string();
}

bool isFrameExtension(const std::string &ext)
{
    const std::string dotted = "." + ext;
    if (framekit::isStackName("x" + dotted))
        return true;
    for (const std::string &known : framekit::extensions())
        if (ombrix::text::endsWithNoCase(known, dotted))
            return true;
    return false;
}

bool hasSeparator(const std::string &name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// Caps a list of files a request names; the error when it holds more than the server takes.
void capList(const std::vector<std::string> &files, const std::string &what, std::size_t max,
             std::vector<std::string> &errors)
{
    if (files.size() > max)
        errors.push_back("the " + what + " list holds " + std::to_string(files.size()) +
                         " files, more than the server takes (" + std::to_string(max) + ")");
}

// The first output of the plan that would replace a file the server did not write: the multicolumn table,
// or the pattern of a frame already in the data folder. "" when there is none.
std::string foreignOutput(const JobPlan &plan)
{
    const std::string &table = plan.request.multicolumnName;
    if (!table.empty() && isForeignFile(plan.outFolder + "/" + table))
        return "the multicolumn file " + quoted(table) +
               " exists and was not written by the server; choose another name";
    std::error_code ec;
    for (fs::directory_iterator it(plan.folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool mask = name.size() > 4 && fs::path(name).extension() == ".msk";
        const bool stack = framekit::isStackName(name);
        if (name.empty() || name.front() == '.' || mask || isOwnImageOutput(name) || isOwnNexusOutput(name) ||
            (stack ? !plan.nexus || !masterOf(it->path().string()).empty() : outputStem(name) == name))
            continue;
        const std::string stem = stack ? framekit::stackName(name) : outputStem(name);
        const OutputNames names{stem, stem, plan.ext, plan.nexus};
        const std::string output =
            names.pattern(plan.sectors.empty() ? std::nullopt : std::optional<std::size_t>(0));
        if (output == table)
            return "the multicolumn file " + quoted(table) + " has the name of the pattern of the frame " +
                   quoted(name) + "; choose another name";
        if (isForeignFile(plan.outFolder + "/" + output))
            return "the pattern of the frame " + quoted(name) + " would replace " + quoted(output) +
                   ", which the server did not write; choose another extension or subfolder";
    }
    return {};
}

} // namespace

JobRequest readRequest(JobKind kind, const Json &m)
{
    JobRequest r;
    r.kind = kind;
    if (kind == JobKind::Saxs) {
        r.calibration = request::fallback::saxsCalibration;
        r.normrange = {std::nullopt, std::nullopt};
    } else {
        r.normrange = {0.0, 0.0};
    }
    if (!m.is_object())
        return r;
    readText(m, key::path, r.path);
    readText(m, key::poni, r.poni);
    readNumber(m, key::bkgCoef, r.bkgCoef);
    readTexts(m, key::backgroundFiles, r.backgroundFiles);
    readText(m, key::maskFile, r.maskFile);
    readNumber(m, key::calibration, r.calibration);
    readText(m, key::ext, r.ext);
    readText(m, key::subdir, r.subdir);
    readText(m, key::multicolumnName, r.multicolumnName);
    readBool(m, key::save, r.save);
    readText(m, key::detector, r.detector);
    readPair(m, key::azimuth, r.azimuth);
    readBool(m, key::azimuthSlices, r.azimuthSlices);
    readBool(m, key::azimuthChecked, r.azimuthChecked);
    readPair(m, key::radial, r.radial);
    readBool(m, key::useRadial, r.useRadial);
    readText(m, key::normalization, r.normalization);
    if (auto it = m.find(key::normrange); it != m.end() && it->is_array() && it->size() == 2)
        for (std::size_t i = 0; i < 2; ++i)
            r.normrange[i] = (*it)[i].is_number() ? std::optional<double>((*it)[i].get<double>()) : std::nullopt;
    readText(m, key::beamline, r.beamline);
    readText(m, key::units, r.units);
    readBool(m, key::speed, r.speed);
    readBool(m, key::sspeed, r.sspeed);
    if (auto it = m.find(key::polarization); it != m.end() && it->is_number()) {
        // The client sends the integer -2 for "no correction" and a factor in [-1, 1] otherwise.
        const double f = it->get<double>();
        r.polarization = f >= -1.0 && f <= 1.0 ? std::optional<double>(f) : std::nullopt;
    }
    readInt(m, key::threads, r.threads);
    readInt(m, key::bins, r.bins);
    readInt(m, key::abins, r.abins);
    readBool(m, key::solidAngle, r.solidAngle);
    readBool(m, key::qelsin, r.qelsin);
    readBool(m, key::doublePrecision, r.doublePrecision);
    readBool(m, key::cake, r.cake);
    readBool(m, key::chi, r.chi);
    readNumber(m, key::concentration, r.concentration);
    readNumber(m, key::thickness, r.thickness);
    readTexts(m, key::darkSample, r.darkSample);
    readTexts(m, key::darkBackground, r.darkBackground);
    readText(m, key::flood, r.flood);
    readText(m, key::spline, r.spline);
    readBool(m, key::incidence, r.incidence);
    return r;
}

std::variant<JobPlan, std::vector<std::string>> makePlan(const JobRequest &r, const ServerConfig &config)
{
    std::vector<std::string> errors;
    JobPlan plan;
    plan.request = r;
    const std::string label = kindLabel(r.kind);

    // Data folder and output place.
    const RequestFiles files(config);
    std::error_code ec;
    if (r.path.empty()) {
        errors.push_back("no data folder given");
    } else if (!files.allowed(r.path)) {
        errors.push_back(RequestFiles::outsideText("data folder", r.path));
    } else if (!fs::is_directory(r.path, ec)) {
        errors.push_back("the data folder " + quoted(r.path) + " does not exist or is not a folder");
    } else if (::access(r.path.c_str(), R_OK | X_OK) != 0) {
        errors.push_back("the data folder " + quoted(r.path) + " cannot be read");
    } else {
        plan.folder = fs::absolute(r.path, ec).lexically_normal().string();
        if (plan.folder.size() > 1 && plan.folder.back() == '/')
            plan.folder.pop_back();
    }
    const fs::path subdir(r.subdir);
    bool climbs = false;
    for (const fs::path &part : subdir)
        climbs = climbs || part == "..";
    if (subdir.is_absolute() || climbs)
        errors.push_back("the subfolder " + quoted(r.subdir) +
                         " must be a folder inside the data folder (not absolute, no \"..\")");
    else if (!plan.folder.empty())
        plan.outFolder = (fs::path(plan.folder) / subdir).lexically_normal().string();
    if (!plan.outFolder.empty() && plan.outFolder.back() == '/')
        plan.outFolder.pop_back();
    plan.ext = r.ext.empty() ? "dat" : (r.ext.front() == '.' ? r.ext.substr(1) : r.ext);
    if (plan.ext.empty() || hasSeparator(plan.ext))
        errors.push_back("the output extension " + quoted(r.ext) + " is not a usable file extension");
    else if (isFrameExtension(plan.ext) && !isNexusExtension(plan.ext))
        errors.push_back("the output extension " + quoted(r.ext) +
                         " is an image format that outputs would overwrite or be read as frames; choose another");
    plan.nexus = isNexusExtension(plan.ext);
    if (hasSeparator(r.multicolumnName) || r.multicolumnName == "." || r.multicolumnName == "..")
        errors.push_back("the multicolumn file name " + quoted(r.multicolumnName) + " must be a plain file name");
    else if (const auto dot = r.multicolumnName.rfind('.');
             dot != std::string::npos && isFrameExtension(r.multicolumnName.substr(dot + 1)))
        errors.push_back("the multicolumn file name " + quoted(r.multicolumnName) +
                         " has an image extension; the table would be read as a frame");

    // Geometry.
    const bool frelon = r.detector == "Frelon";
    plan.frelon = frelon;
    std::string poniPath;
    if (r.poni.empty()) {
        errors.push_back("no geometry (PONI) file given");
    } else if (RequestFiles::Text poni = files.payloadOrFile(r.poni, "geometry file"); !poni.text) {
        errors.push_back(poni.error);
    } else {
        poniPath = poni.path;
        plan.poniText = *poni.text;
        auto parsed = integrate::parsePoni(*poni.text);
        if (auto *error = std::get_if<std::string>(&parsed))
            errors.push_back("the geometry file cannot be used: " + withoutQuotations(*error));
        else
            plan.geometry = std::get<integrate::Geometry>(std::move(parsed));
    }
    const std::optional<integrate::Unit> unit = integrate::unitFromTag(r.units);
    if (!unit)
        errors.push_back("unknown units " + quoted(r.units) + " (expected t, q or a)");
    else if (integrate::unitNeedsWavelength(*unit) && plan.geometry.dist > 0 && !(plan.geometry.wavelength > 0))
        errors.push_back("units " + quoted(r.units) + " need the wavelength, which the geometry file does not give");
    if (r.detector == "Pilatus")
        plan.geometry.detector.negativeIsInvalid = true;
    else if (!frelon)
        plan.warnings.push_back("unknown detector " + quoted(r.detector) + ": no detector-specific correction applied");

    // Spline: the request's (Frelon only) wins over the one the geometry file names.
    std::string splineError;
    if (frelon && !r.spline.empty()) {
        RequestFiles::Text s = files.payloadOrFile(r.spline, "spline file");
        if (!s.text)
            splineError = s.error;
        else if (auto sp = integrate::parseSpline(*s.text); std::holds_alternative<std::string>(sp))
            splineError = "the spline file cannot be used: " + withoutQuotations(std::get<std::string>(sp));
        else
            plan.spline = std::get<integrate::Spline>(std::move(sp));
    } else if (!plan.geometry.splineFile.empty()) {
        const std::string path = jobinputs::splinePath(plan.geometry.splineFile, poniPath, plan.folder);
        if (RequestFiles::Text text = files.fileText(path, "spline file named by the geometry file"); !text.text)
            splineError = text.error;
        else if (auto sp = integrate::parseSpline(*text.text); std::holds_alternative<std::string>(sp))
            splineError = "the spline file cannot be used: " + withoutQuotations(std::get<std::string>(sp));
        else
            plan.spline = std::get<integrate::Spline>(std::move(sp));
    }
    if (!splineError.empty())
        errors.push_back(splineError);

    const integrate::DetectorModel &model = plan.geometry.detector;
    const std::size_t detectorPixels = model.rows * model.cols;
    if (!r.maskFile.empty()) {
        auto mask = files.mask(r.maskFile, detectorPixels ? detectorPixels : config.maxFrameBytes, jobKindName(r.kind),
                               r.beamline);
        if (auto *error = std::get_if<std::string>(&mask))
            errors.push_back(*error);
        else
            plan.mask = std::get<NdArray>(std::move(mask));
    }

    // Files read when the job starts: they must exist now. Long lists are refused before any is looked at.
    const std::size_t errorsBefore = errors.size();
    capList(r.backgroundFiles, "background file", config.maxFilesPerList, errors);
    if (frelon) {
        capList(r.darkSample, "dark file", config.maxFilesPerList, errors);
        capList(r.darkBackground, "background dark file", config.maxFilesPerList, errors);
    }
    if (errors.size() == errorsBefore) {
        for (const std::string &f : r.backgroundFiles) {
            plan.backgroundFiles.push_back(resolve(plan.folder, f));
            files.checkFile(plan.backgroundFiles.back(), "background file", errors);
        }
        if (frelon) {
            for (const std::string &f : r.darkSample) {
                plan.darkSample.push_back(resolve(plan.folder, f));
                files.checkFile(plan.darkSample.back(), "dark file", errors);
            }
            if (!plan.backgroundFiles.empty())
                for (const std::string &f : r.darkBackground) {
                    plan.darkBackground.push_back(resolve(plan.folder, f));
                    files.checkFile(plan.darkBackground.back(), "background dark file", errors);
                }
            if (!r.flood.empty()) {
                plan.flood = resolve(plan.folder, r.flood);
                files.checkFile(plan.flood, "flood file", errors);
            }
        }
    }

    // Integration settings.
    integrate::IntegrationSettings &s = plan.integration;
    s.unit = unit.value_or(integrate::Unit::TwoThetaDeg);
    if (r.bins < 0 || r.bins > 100000)
        errors.push_back("the number of radial bins must lie between 0 and 100000");
    if (r.abins < 0 || r.abins > 100000)
        errors.push_back("the number of azimuthal bins must lie between 0 and 100000");
    s.bins = r.bins;
    if (r.useRadial) {
        if (!(r.radial[0] < r.radial[1]))
            errors.push_back("the radial range must start below its end");
        s.radialRange = std::pair(r.radial[0], r.radial[1]);
    }
    s.split = config.split == SplitMethod::None ? integrate::Split::None : integrate::Split::BBox;
    s.polarization = r.polarization;
    s.solidAngle = r.solidAngle;
    s.doublePrecision = r.doublePrecision;
    s.threads = std::clamp(r.threads, 0, MAX_THREADS);
    if (frelon && r.incidence) {
        if (auto t0 = config.incidenceT0.find(r.detector); t0 != config.incidenceT0.end())
            s.incidenceT0 = t0->second;
        else
            plan.warnings.push_back("no incidence transmission t0 is configured for the detector \"" + r.detector +
                                    "\"; the incidence correction is skipped");
    }
    if (r.azimuthChecked && r.azimuthSlices) {
        // A mirrored pair gives back the start and step the user chose; the sectors are their mirror images.
        const bool mirrored = request::azimuthMirrored(jobKindName(r.kind), r.beamline);
        const auto [a0, step] =
            mirrored ? request::unmirrorAzimuth(r.azimuth[0], r.azimuth[1]) : std::array{r.azimuth[0], r.azimuth[1]};
        if (!(step > 0))
            errors.push_back("the azimuthal slice step must be above 0");
        else
            plan.sectors = integrate::sectorArcs(a0, step, mirrored);
    } else if (r.azimuthChecked) {
        s.azimuth = integrate::Arc{r.azimuth[0], r.azimuth[1]};
    }

    // Normalisation and factors.
    if (r.normalization == "None")
        plan.normalization = Normalization::None;
    else if (r.normalization == "Monitor")
        plan.normalization = Normalization::Monitor;
    else if (r.normalization == "Bkg" && r.kind == JobKind::Waxs)
        plan.normalization = Normalization::Bkg;
    else
        plan.warnings.push_back("unknown normalization " + quoted(r.normalization) + "; none applied");
    if (plan.normalization == Normalization::Bkg && !(r.normrange[0] && r.normrange[1]))
        errors.push_back("the normalization range is missing");
    if (r.kind == JobKind::Saxs && !(r.thickness > 0))
        errors.push_back("the sample thickness must be above 0");
    if (!std::isfinite(r.calibration) || !std::isfinite(r.bkgCoef))
        errors.push_back("the calibration and background coefficient must be finite numbers");
    if (r.qelsin)
        plan.warnings.push_back("option qelsin is not supported; ignored");
    if (errors.empty())
        if (std::string error = foreignOutput(plan); !error.empty())
            errors.push_back(error);
    if (errors.empty())
        if (std::string error = checkBudget(plan, model.rows, model.cols, config.jobMemoryBytes); !error.empty())
            errors.push_back(error);

    if (!errors.empty()) {
        for (std::string &e : errors)
            e = label + ": " + e;
        return errors;
    }
    for (std::string &w : plan.warnings)
        w = label + ": " + w;
    return plan;
}

} // namespace ombrix::jobs
