/*
 * Reads a job request's JSON message into a JobRequest. Small typed readers each look up one key
 * and write to their target only when the value has the expected type, so a missing or mistyped
 * key leaves whatever default was there. readRequest therefore has to settle the defaults that
 * depend on the job kind before the readers run. Wrong input is passed over silently here; no
 * error is reported.
 */
#include "jobsettings.h"

#include "requestkeys.h"

#include <cmath>

namespace ombrix::jobs {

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
        // The range test must come before the cast, because converting a double that int cannot
        // hold is undefined. The fraction is cut off: 12.9 gives 12, while 2e9 leaves the earlier
        // value.
        if (std::isfinite(v) && std::abs(v) < 1e9)
            out = static_cast<int>(v);
    }
}

void readTexts(const Json &m, const char *key, std::vector<std::string> &out)
{
    auto it = m.find(key);
    if (it == m.end() || !it->is_array())
        return;
    // Cleared only once the value is known to be an array, so an empty array empties the list
    // while a missing key keeps it. Elements that are no strings or are empty are dropped: ["a",
    // 3, ""] leaves just "a".
    out.clear();
    for (const Json &v : *it)
        if (v.is_string() && !v.get<std::string>().empty())
            out.push_back(v.get<std::string>());
}

void readPair(const Json &m, const char *key, std::array<double, 2> &out)
{
    auto it = m.find(key);
    // Both numbers are taken or neither; [10, "x"] leaves the pair as it was.
    if (it != m.end() && it->is_array() && it->size() == 2 && (*it)[0].is_number() && (*it)[1].is_number())
        out = {(*it)[0].get<double>(), (*it)[1].get<double>()};
}

} // namespace

JobRequest readRequest(JobKind kind, const Json &m)
{
    JobRequest r;
    r.kind = kind;
    // Set before the object check below, so that even a message that is no object returns the
    // defaults of its kind.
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
    // Unlike in readPair, each element is judged on its own: [null, 5] gives no lower value and 5.
    // An array of another length keeps the defaults.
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
        // A factor out of range is not clamped but means no correction, so 1.5 gives none, while 0
        // is kept as a factor.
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

} // namespace ombrix::jobs
