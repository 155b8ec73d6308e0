// The words of a job request as the client writes them and the server reads them: member names, the values
// a member means when it is missing, and the one rule that mirrors an azimuth range on the way.
#pragma once

#include <array>
#include <cmath>
#include <string_view>

namespace ombrix::request {

// Job kinds: the top-level members of a request and of a reply.
inline constexpr const char *waxs = "waxs";
inline constexpr const char *saxs = "saxs";

// Beamline tags sent as "beamline".
inline constexpr const char *tarq = "TARQ";
inline constexpr const char *marvek = "Marvek";

namespace key {
inline constexpr const char *run = "run";
inline constexpr const char *stop = "stop";
inline constexpr const char *path = "path";
inline constexpr const char *poni = "poni";
inline constexpr const char *spline = "spline";
inline constexpr const char *maskFile = "maskFile";
inline constexpr const char *detector = "detector";
inline constexpr const char *beamline = "beamline";
inline constexpr const char *units = "units";
inline constexpr const char *bkgCoef = "bkgCoef";
inline constexpr const char *backgroundFiles = "backgroundFiles";
inline constexpr const char *darkSample = "darkSample";
inline constexpr const char *darkBackground = "darkBackground";
inline constexpr const char *flood = "flood";
inline constexpr const char *incidence = "incidence";
inline constexpr const char *calibration = "calibration";
inline constexpr const char *concentration = "concentration";
inline constexpr const char *thickness = "thickness";
inline constexpr const char *normalization = "normalization";
inline constexpr const char *normrange = "normrange";
inline constexpr const char *ext = "ext";
inline constexpr const char *subdir = "subdir";
inline constexpr const char *multicolumnName = "multicolumnName";
inline constexpr const char *save = "save";
inline constexpr const char *azimuth = "azimuth";
inline constexpr const char *azimuthSlices = "azimuthSlices";
inline constexpr const char *azimuthChecked = "azimuthChecked";
inline constexpr const char *radial = "radial";
inline constexpr const char *useRadial = "useRadial";
inline constexpr const char *speed = "speed";
inline constexpr const char *sspeed = "sspeed";
inline constexpr const char *polarization = "polarization";
inline constexpr const char *threads = "threads";
inline constexpr const char *bins = "bins";
inline constexpr const char *abins = "abins";
inline constexpr const char *solidAngle = "solidangle";
inline constexpr const char *qelsin = "qelsin";
inline constexpr const char *doublePrecision = "double";
inline constexpr const char *cake = "i_cake";
inline constexpr const char *chi = "i_azimuth";
} // namespace key

// What a member means when a request leaves it out, and what the client's dialogs start from.
namespace fallback {
inline constexpr double saxsCalibration = 1000000.0;
inline constexpr double waxsCalibration = 1;
// Integers on purpose: a client sends them as written here ("0", "1") until the user types a value.
inline constexpr int concentration = 0;
inline constexpr int thickness = 1;
inline constexpr const char *detector = "Pilatus";
inline constexpr const char *normalization = "Monitor";
inline constexpr const char *beamline = tarq;
inline constexpr const char *units = "t";
// "polarization" -2 (an integer) is "no correction"; a float is the factor.
inline constexpr int polarizationOff = -2;
} // namespace fallback

// Marvek's SAXS images reach the server mirrored, so the client sends that job's azimuth pair mirrored too:
// (a0, a1) goes out as (-a1, -a0), each wrapped into (-180, 180].
inline bool azimuthMirrored(std::string_view kind, std::string_view beamline)
{
    return kind == saxs && beamline == marvek;
}

inline std::array<double, 2> mirrorAzimuth(double a0, double a1)
{
    // Negating 0 gives -0.0 on purpose: the server receives the pair exactly as this arithmetic gives it.
    double first = -a1, second = -a0;
    if (first < -180)
        first += 360;
    if (second <= -180)
        second += 360;
    return {first, second};
}

// The pair before mirrorAzimuth, each value in [0, 360): the sectors' start and step are read from it.
inline std::array<double, 2> unmirrorAzimuth(double first, double second)
{
    const auto mod360 = [](double a) {
        const double r = std::fmod(a, 360.0);
        return r < 0 ? r + 360.0 : r;
    };
    return {mod360(-second), mod360(-first)};
}

} // namespace ombrix::request
