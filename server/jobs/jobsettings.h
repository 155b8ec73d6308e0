// The settings of one job request: every key read with the client's priming defaults, then checked and turned
// into what a job needs (geometry, mask, spline, file lists resolved against the data folder).
#pragma once

#include "integrator.h"
#include "jobhub.h"
#include "ndarray.h"
#include "poni.h"
#include "requestkeys.h"
#include "spline.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::jobs {

// A job request's keys as sent; a missing key or one of the wrong type holds the priming request's value.
struct JobRequest
{
    JobKind kind = JobKind::Waxs;
    std::string path, poni, maskFile, spline, flood;
    double bkgCoef = 0;
    std::vector<std::string> backgroundFiles, darkSample, darkBackground;
    double calibration = request::fallback::waxsCalibration;
    std::string ext, subdir, multicolumnName;
    bool save = false;
    std::string detector = request::fallback::detector;
    std::array<double, 2> azimuth{0, 0}, radial{0, 0};
    std::array<std::optional<double>, 2> normrange;
    bool azimuthSlices = false, azimuthChecked = false, useRadial = false;
    std::string normalization = request::fallback::normalization, beamline = request::fallback::beamline,
                units = request::fallback::units;
    bool speed = false, sspeed = false;
    std::optional<double> polarization; // none: no correction (the wire's -2)
    int threads = 0, bins = 0, abins = 0;
    bool solidAngle = true, qelsin = false, doublePrecision = false, cake = false, chi = false, incidence = false;
    double concentration = request::fallback::concentration, thickness = request::fallback::thickness;
};

JobRequest readRequest(JobKind kind, const Json &message);

enum class Normalization
{
    None,
    Monitor,
    Bkg
};

// A checked request: everything a job needs that can be judged without reading frames.
struct JobPlan
{
    JobRequest request;
    std::string folder;    // the data folder, absolute
    std::string outFolder; // folder/subdir, inside folder
    std::string ext;       // without its dot
    bool nexus = false;    // the patterns go to NeXus files (isNexusExtension)
    std::string poniText;  // the geometry file's text, for the NeXus files' process notes
    integrate::Geometry geometry;
    std::optional<integrate::Spline> spline;
    NdArray mask;                             // empty: none
    bool frelon = false;                      // the detector corrections apply
    std::vector<std::string> backgroundFiles; // absolute
    std::vector<std::string> darkSample, darkBackground;
    std::string flood;                          // absolute, "" for none
    integrate::IntegrationSettings integration; // the whole-circle or single-arc integration
    std::vector<integrate::Arc> sectors;        // slices: one arc each
    Normalization normalization = Normalization::None;
    std::vector<std::string> warnings; // reported once when the job starts
};

// The plan of a "run" 1 request, or one error text per fault.
std::variant<JobPlan, std::vector<std::string>> makePlan(const JobRequest &request, const ServerConfig &config);

} // namespace ombrix::jobs
