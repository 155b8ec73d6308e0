// What happens to one frame of a job: integration with the job's integrators, background, normalisation and
// factors, and the output files.
#pragma once

#include "framekit.h"
#include "jobsettings.h"
#include "nexusfiles.h"
#include "outputs.h"
#include "pixelnorm.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::jobs {

// A 1-D pattern: x, intensity and σ.
struct Curve
{
    std::vector<double> x, intensity, sigma;
};

// The factors that turn an integrated sample pattern (and background pattern) into the result.
struct Factors
{
    JobKind kind = JobKind::Waxs;
    double bkgCoef = 0, calibration = 1, thickness = 1, concentration = 0;
    double sampleTransmission = 1, backgroundTransmission = 1; // SAXS only
};
// WAXS: I = calibration · (I_s − k·I_b). SAXS: I = calibration · (I_s/T_s − k·I_b/T_b) / thickness, then divided by
// the concentration when it is above 0. σ follows with the squares of the same factors. No background: k·I_b = 0.
Curve combine(const Curve &sample, const Curve *background, const Factors &factors);
// The mean intensity of the bins whose x lies in [lo, hi] (either order); nothing when no bin does or the mean
// is not above 0.
std::optional<double> windowMean(const Curve &curve, double lo, double hi);

// The first number among the header entries named by `keys` (compared without regard to case).
std::optional<double> headerNumber(const framekit::Header &header, const std::vector<std::string> &keys);

// The error of a step that ended because the job was stopped: nothing to report.
inline constexpr const char *kStopped = "stopped";

// A problem worth one warning per job: `kind` tells problems apart, `text` is what the user reads.
struct FrameWarning
{
    std::string kind, text;
};

// Where a frame comes from: the path shown for it (a frame file, or "STACK::[N]") and what its outputs are
// named after (empty: the frame file's name; see OutputNames).
struct FrameSource
{
    std::string path;
    std::string stem, series;
    std::size_t index = 0; // the frame's number in its stack
};

struct FrameOutcome
{
    enum class Status
    {
        Done,    // integrated, outputs written
        Skipped, // this frame cannot be used; the job goes on
        Fatal    // the job cannot go on
    };
    Status status = Status::Done;
    Curve shown;                        // the pattern for the clients (the first sector with slices)
    bool showable = true;               // false when every intensity is ≤ 0: the client would drop it
    std::optional<double> transmission; // SAXS, when the header gives it
    std::string chiFile;                // the 1-D file of `shown`
    std::vector<FrameWarning> warnings;
    std::string error; // Fatal
};

// Holds a job's integrators (built at its first frame, whose shape they take) and its multicolumn table.
// Used by one job thread only.
class FrameProcessor
{
public:
    // `cancelled` tells long steps (correction files, set-ups) that the job is being stopped.
    FrameProcessor(std::shared_ptr<const JobPlan> plan, const ServerConfig &config, std::function<bool()> cancelled);
    ~FrameProcessor();

    // Reads the dark, flood and background frames; "" or the error that stops the job (kStopped when
    // the job was stopped meanwhile).
    std::string loadCorrections();
    // `multicolumn`: add the pattern to the multicolumn table (off with super speed).
    FrameOutcome process(const FrameSource &source, const framekit::Image &image, bool multicolumn);
    // Writes the multicolumn table when due (always with `force`); "" or the reason it failed.
    std::string flush(bool force);

private:
    struct Integrators;
    std::string build(std::size_t rows, std::size_t cols, std::vector<FrameWarning> &warnings);
    double monitor(const framekit::Header &header, const std::string &what, std::vector<FrameWarning> &warnings) const;
    std::optional<double> transmission(const framekit::Header &header) const;
    std::string write(const std::string &name, std::string_view bytes);
    // A row of the NeXus file `name`; `axis` names the pattern's x.
    std::string writeRow(const std::string &name, const FrameSource &source, const Curve &curve,
                         const nexus::RadialAxis &axis, const std::vector<std::string> &header);
    std::vector<std::string> describe(const std::string &framePath, double nf) const;

    std::shared_ptr<const JobPlan> m_plan;
    const ServerConfig &m_config;
    BeamlineKeys m_keys;
    NdArray m_darkSample, m_darkBackground, m_flood, m_background;
    double m_backgroundMonitor = 1;
    std::optional<double> m_backgroundTransmission;
    std::function<bool()> m_cancelled;
    std::optional<OutputFolder> m_out; // opened with the first frame
    std::optional<NexusFiles> m_nexus; // with NeXus outputs, beside m_out
    std::unique_ptr<Integrators> m_int;
    std::optional<MulticolumnTable> m_multicolumn;
};

} // namespace ombrix::jobs
