// The arithmetic on a job's integrated patterns: normalisation by a window of the pattern, the factors and the
// background subtraction that make the result, and the header values they take.
#pragma once

#include "framekit.h"
#include "integrator.h"
#include "jobhub.h"
#include "serverconfig.h"

#include <optional>
#include <string>
#include <vector>

namespace ombrix::jobs {

// A 1-D pattern: x, intensity and σ.
struct Curve
{
    std::vector<double> x, intensity, sigma;
};
Curve toCurve(integrate::Pattern &&pattern);

// The error of a step that ended because the job was stopped: nothing to report.
inline constexpr const char *kStopped = "stopped";

// A problem worth one warning per job: `kind` tells problems apart, `text` is what the user reads.
struct FrameWarning
{
    std::string kind, text;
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
// Divides I and σ by the window's mean ("Bkg" normalisation); false, leaving the pattern as it is, when
// windowMean() gives nothing.
bool normaliseToWindow(Curve &curve, double lo, double hi);
// Non-finite values would make the line unreadable for strict JSON readers: they become 0.
void zeroNonFinite(Curve &curve);

// The first number among the header entries named by `keys` (compared without regard to case).
std::optional<double> headerNumber(const framekit::Header &header, const std::vector<std::string> &keys);
// The header keys of a beamline tag, else of "default", else none.
BeamlineKeys beamlineKeys(const ServerConfig &config, const std::string &beamline);
// A frame's transmission: its transmission entry, else diode / monitor; nothing when the header has neither.
std::optional<double> transmissionOf(const framekit::Header &header, const BeamlineKeys &keys);

} // namespace ombrix::jobs
