/*
 * Checks a job request against the server's configuration and the files on disk, and turns it into
 * a plan the job can run from. Each planning step fills its part of one shared JobPlan and appends
 * to one error list, so the user sees the problems of several steps at once. The order matters:
 * the data folder found first resolves later paths, and the detector flag set with the geometry
 * decides which files and corrections apply. The checks that need a complete plan, on existing
 * outputs and on memory, run only while the error list is empty. The result is either the plan
 * with its warnings or the errors, each prefixed with the job kind.
 */
#include "framekit.h"
#include "h5stack.h"
#include "jobbudget.h"
#include "jobinputs.h"
#include "jobsettings.h"
#include "outputs.h"
#include "requestfiles.h"
#include "safefile.h"
#include "stackfeed.h"

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace ombrix::jobs {

namespace fs = std::filesystem;

namespace {

std::string kindLabel(JobKind kind)
{
    return kind == JobKind::Waxs ? "WAXS" : "SAXS";
}

// A file path from the request: relative ones are taken from the data folder.
std::string resolve(const std::string &folder, const std::string &path)
{
    const fs::path p(path);
    // An absolute path stays as it is. "../dark/d1" in the folder "/data/run" becomes
    // "/data/dark/d1"; this works on the text alone and does not follow symbolic links.
    return (p.is_absolute() ? p : fs::path(folder) / p).lexically_normal().string();
}

// Caps a list of files a request names; the error when it holds more than the server takes.
void capList(const std::vector<std::string> &files, const std::string &what, std::size_t max,
             std::vector<std::string> &errors)
{
    // A list of exactly `max` files still passes.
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
    // Goes through the data folder and works out, for each name that can be a frame, which pattern
    // file the job would write for it. A listing error ends the loop through `ec` instead of
    // throwing.
    for (fs::directory_iterator it(plan.folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool mask = name.size() > 4 && fs::path(name).extension() == ".msk";
        const bool stack = framekit::isStackName(name);
        // Passes over what gives no pattern of its own: hidden files, masks, the server's own
        // image and NeXus outputs, and names from which outputStem strips nothing. A stack counts
        // only when the output is NeXus, and not when it is a data file that belongs to a master.
        if (name.empty() || name.front() == '.' || mask || isOwnImageOutput(name) || isOwnNexusOutput(name) ||
            (stack ? !plan.nexus || !masterOf(it->path().string()).empty() : outputStem(name) == name))
            continue;
        const std::string stem = stack ? framekit::stackName(name) : outputStem(name);
        const OutputNames names{stem, stem, plan.ext, plan.nexus};
        // With sectors only the name for sector 0 is tested, standing for the whole set.
        const std::string output = names.pattern(plan.sectors.empty() ? std::nullopt : std::optional<std::size_t>(0));
        // Compared before the test on disk, because neither file needs to exist yet for the table
        // and the pattern to collide.
        if (output == table)
            return "the multicolumn file " + quoted(table) + " has the name of the pattern of the frame " +
                   quoted(name) + "; choose another name";
        if (isForeignFile(plan.outFolder + "/" + output))
            return "the pattern of the frame " + quoted(name) + " would replace " + quoted(output) +
                   ", which the server did not write; choose another extension or subfolder";
    }
    return {};
}

// The data folder, the output folder, the output extension and the multicolumn table's name.
void planOutputs(const JobRequest &r, const RequestFiles &files, const ServerConfig &config, JobPlan &plan,
                 std::vector<std::string> &errors)
{
    std::error_code ec;
    // One message per folder: the first failing test wins, and plan.folder then stays empty, which
    // keeps outFolder empty too. The allowed-folder test comes before the disk is touched, so a
    // path outside gets the same answer whether or not it exists.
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
        // Normalising keeps a trailing slash, so "/data/run/" is cut to "/data/run"; the root "/"
        // is left alone.
        if (plan.folder.size() > 1 && plan.folder.back() == '/')
            plan.folder.pop_back();
    }
    const fs::path subdir(r.subdir);
    // Every ".." part is refused, even in "a/../b", which would end up inside the folder.
    bool climbs = false;
    for (const fs::path &part : subdir)
        climbs = climbs || part == "..";
    if (subdir.is_absolute() || climbs)
        errors.push_back("the subfolder " + quoted(r.subdir) +
                         " must be a folder inside the data folder (not absolute, no \"..\")");
    else if (!plan.folder.empty())
        plan.outFolder = (fs::path(plan.folder) / subdir).lexically_normal().string();
    // Joining an empty subfolder to "/data/run" gives "/data/run/"; without the cut, the names
    // built as outFolder + "/" + name would hold a double slash.
    if (!plan.outFolder.empty() && plan.outFolder.back() == '/')
        plan.outFolder.pop_back();
    const std::string &ext = r.ext.empty() ? config.outputExtension : r.ext;
    plan.ext = undotted(ext);
    if (std::string problem = outputExtensionProblem(plan.ext); !problem.empty())
        errors.push_back("the output extension " + quoted(ext) + " " + problem);
    plan.nexus = isNexusExtension(plan.ext);
    if (hasSeparator(r.multicolumnName) || r.multicolumnName == "." || r.multicolumnName == "..")
        errors.push_back("the multicolumn file name " + quoted(r.multicolumnName) + " must be a plain file name");
    else if (const auto dot = r.multicolumnName.rfind('.');
             dot != std::string::npos && isFrameExtension(r.multicolumnName.substr(dot + 1)))
        errors.push_back("the multicolumn file name " + quoted(r.multicolumnName) +
                         " has an image extension; the table would be read as a frame");
}

// The geometry, the units it must serve, the detector's rules and the spline; gives the units.
std::optional<integrate::Unit> planGeometry(const JobRequest &r, const RequestFiles &files, JobPlan &plan,
                                            std::vector<std::string> &errors)
{
    // The flag is stored in the plan because planFiles and planIntegration depend on it: darks,
    // flood and the incidence correction apply to this detector alone.
    const bool frelon = r.detector == "Frelon";
    plan.frelon = frelon;
    std::string poniPath;
    if (r.poni.empty()) {
        errors.push_back("no geometry (PONI) file given");
    } else if (RequestFiles::Text poni = files.payloadOrFile(r.poni, "geometry file"); !poni.text) {
        errors.push_back(poni.error);
    } else {
        // Kept for the spline lookup below, where a spline named by the geometry file is located
        // with the help of that file's own path.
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
    // Must come after the geometry is parsed, since assigning plan.geometry replaces the detector
    // along with this flag.
    if (r.detector == "Pilatus")
        plan.geometry.detector.negativeIsInvalid = true;
    else if (!frelon)
        plan.warnings.push_back("unknown detector " + quoted(r.detector) + ": no detector-specific correction applied");

    // Spline: the request's (Frelon only) wins over the one the geometry file names.
    std::optional<RequestFiles::Text> spline;
    if (frelon && !r.spline.empty())
        spline = files.payloadOrFile(r.spline, "spline file");
    else if (!plan.geometry.splineFile.empty())
        spline = files.fileText(jobinputs::splinePath(plan.geometry.splineFile, poniPath, plan.folder),
                                "spline file named by the geometry file");
    // Two kinds of absence differ here: no value at all means no spline was asked for, while a
    // value without text is a spline that could not be read, which is an error.
    if (!spline)
        return unit;
    if (!spline->text)
        errors.push_back(spline->error);
    else if (auto sp = integrate::parseSpline(*spline->text); std::holds_alternative<std::string>(sp))
        errors.push_back("the spline file cannot be used: " + withoutQuotations(std::get<std::string>(sp)));
    else
        plan.spline = std::get<integrate::Spline>(std::move(sp));
    return unit;
}

// The files read when the job starts: they must exist now. Long lists are refused before any is looked at.
void planFiles(const JobRequest &r, const RequestFiles &files, const ServerConfig &config, JobPlan &plan,
               std::vector<std::string> &errors)
{
    // Only errors added by the caps below end this step, so a mistake found earlier does not hide
    // missing files.
    const std::size_t errorsBefore = errors.size();
    capList(r.backgroundFiles, "background file", config.maxFilesPerList, errors);
    if (plan.frelon) {
        capList(r.darkSample, "dark file", config.maxFilesPerList, errors);
        capList(r.darkBackground, "background dark file", config.maxFilesPerList, errors);
    }
    if (errors.size() != errorsBefore)
        return;
    // The path is stored even when the check fails; that does no harm, as any error makes makePlan
    // discard the plan.
    auto take = [&](const std::string &file, const char *what, std::vector<std::string> &into) {
        into.push_back(resolve(plan.folder, file));
        files.checkFile(into.back(), what, errors);
    };
    for (const std::string &f : r.backgroundFiles)
        take(f, "background file", plan.backgroundFiles);
    if (!plan.frelon)
        return;
    for (const std::string &f : r.darkSample)
        take(f, "dark file", plan.darkSample);
    // A background dark is of use only with a background, so its files are neither stored nor
    // checked without one.
    if (!plan.backgroundFiles.empty())
        for (const std::string &f : r.darkBackground)
            take(f, "background dark file", plan.darkBackground);
    if (!r.flood.empty()) {
        plan.flood = resolve(plan.folder, r.flood);
        files.checkFile(plan.flood, "flood file", errors);
    }
}

// The integration settings: unit, bins, ranges, corrections, and the azimuthal arc or sectors.
void planIntegration(const JobRequest &r, const ServerConfig &config, integrate::Unit unit, JobPlan &plan,
                     std::vector<std::string> &errors)
{
    integrate::IntegrationSettings &s = plan.integration;
    s.unit = unit;
    if (r.bins < 0 || r.bins > 100000)
        errors.push_back("the number of radial bins must lie between 0 and 100000");
    if (r.abins < 0 || r.abins > 100000)
        errors.push_back("the number of azimuthal bins must lie between 0 and 100000");
    s.bins = r.bins;
    if (r.useRadial) {
        // Written as a negation so that a NaN bound is refused as well as an empty or reversed
        // range.
        if (!(r.radial[0] < r.radial[1]))
            errors.push_back("the radial range must start below its end");
        s.radialRange = std::pair(r.radial[0], r.radial[1]);
    }
    // Any configured method other than None is carried out as bounding-box splitting.
    s.split = config.split == SplitMethod::None ? integrate::Split::None : integrate::Split::BBox;
    s.polarization = r.polarization;
    s.solidAngle = r.solidAngle;
    s.doublePrecision = r.doublePrecision;
    // Out-of-range requests are adjusted without an error: -3 becomes 0, and anything above
    // MAX_THREADS becomes MAX_THREADS.
    s.threads = std::clamp(r.threads, 0, MAX_THREADS);
    if (plan.frelon && r.incidence) {
        if (auto t0 = config.incidenceT0.find(r.detector); t0 != config.incidenceT0.end())
            s.incidenceT0 = t0->second;
        else
            plan.warnings.push_back("no incidence transmission t0 is configured for the detector \"" + r.detector +
                                    "\"; the incidence correction is skipped");
    }
    // Slices fill plan.sectors and leave the azimuth of the settings unset, as settingsOf later
    // puts one arc into each copy. A single range goes into the settings directly, and without the
    // azimuth option neither is set.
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
}

// The normalisation and the factors.
void planNormalization(const JobRequest &r, JobPlan &plan, std::vector<std::string> &errors)
{
    // Bkg is accepted for WAXS only; a SAXS request for it falls through to the warning and runs
    // without that normalisation instead of failing.
    if (r.normalization == "None")
        plan.normalization = Normalization::None;
    else if (r.normalization == "Monitor")
        plan.normalization = Normalization::Monitor;
    else if (r.normalization == "Bkg" && r.kind == JobKind::Waxs)
        plan.normalization = Normalization::Bkg;
    else
        plan.warnings.push_back("unknown normalization " + quoted(r.normalization) + "; none applied");
    // makeIntegrators dereferences both ends of this range unchecked, so a Bkg plan must not get
    // past here without them.
    if (plan.normalization == Normalization::Bkg && !(r.normrange[0] && r.normrange[1]))
        errors.push_back("the normalization range is missing");
    // The negated comparison refuses NaN together with zero and negative values.
    if (r.kind == JobKind::Saxs && !(r.thickness > 0))
        errors.push_back("the sample thickness must be above 0");
    if (!std::isfinite(r.calibration) || !std::isfinite(r.bkgCoef))
        errors.push_back("the calibration and background coefficient must be finite numbers");
    if (r.qelsin)
        plan.warnings.push_back("option qelsin is not supported; ignored");
}

} // namespace

std::variant<JobPlan, std::vector<std::string>> makePlan(const JobRequest &r, const ServerConfig &config)
{
    std::vector<std::string> errors;
    JobPlan plan;
    plan.request = r;
    const RequestFiles files(config);
    planOutputs(r, files, config, plan, errors);
    const std::optional<integrate::Unit> unit = planGeometry(r, files, plan, errors);
    // A reference into the plan, so it shows the detector as planGeometry left it, also for the
    // budget check below.
    const integrate::DetectorModel &model = plan.geometry.detector;
    if (!r.maskFile.empty()) {
        const std::size_t detectorPixels = model.rows * model.cols;
        // The mask size is limited by the detector's pixel count; when that is 0, because the
        // geometry gives no detector size, the largest frame size stands in as the limit.
        auto mask = files.mask(r.maskFile, detectorPixels ? detectorPixels : config.maxFrameBytes, jobKindName(r.kind),
                               r.beamline);
        if (auto *error = std::get_if<std::string>(&mask))
            errors.push_back(*error);
        else
            plan.mask = std::get<NdArray>(std::move(mask));
    }
    planFiles(r, files, config, plan, errors);
    // Unknown units have already added an error. The fallback only lets the remaining checks run,
    // and no plan with it is ever returned.
    planIntegration(r, config, unit.value_or(integrate::Unit::TwoThetaDeg), plan, errors);
    planNormalization(r, plan, errors);
    // Looks through the folder only for an otherwise valid plan, since it needs the final folders,
    // extension and sectors to work out the output names.
    if (errors.empty())
        if (std::string error = foreignOutput(plan); !error.empty())
            errors.push_back(error);
    if (errors.empty())
        if (std::string error = checkBudget(plan, model.rows, model.cols, config.jobMemoryBytes); !error.empty())
            errors.push_back(error);

    const std::string label = kindLabel(r.kind);
    if (!errors.empty()) {
        // The prefix is added once at the end, so the planning steps can word their messages
        // without knowing the job kind. On failure the warnings are dropped with the plan.
        for (std::string &e : errors)
            e = label + ": " + e;
        return errors;
    }
    for (std::string &w : plan.warnings)
        w = label + ": " + w;
    return plan;
}

} // namespace ombrix::jobs
