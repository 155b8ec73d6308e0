/*
 * Builds the JSON sets of parameters from plain field structs, keeping no state between calls.
 * saxsParams and waxsParams write the tab's own keys first, then merge in commonParams and the
 * option sets handed to them. As merge overwrites, the order of those calls decides which value
 * stays when two sets share a key.
 */
#include "paramsets.h"

#include "default.h"
#include "requestkeys.h"
#include "tools.h"

#include <cmath>

#include <QLocale>
#include <QStringList>

namespace ombrix::paramsets {

namespace {

namespace key = request::key;

// toStdString gives UTF-8, the encoding Json expects of its strings.
Json text(const QString &value)
{
    return value.toStdString();
}

Json pair(double first, double second)
{
    return Json::array({first, second});
}

// The server reads "ext", "subdir" and "multicolumnName" in every set; an unticked option is an empty text.
void putOutputOptions(Json &set, const SharedFields &shared)
{
    set[key::ext] = text(shared.extTicked ? shared.ext : QString());
    set[key::subdir] = text(shared.subdirTicked ? shared.subdir : QString());
    QString multicolumn;
    // A ticked option with an empty field falls back to MULTICOLUMN_NAME, because an empty text
    // would tell the server that it is unticked.
    if (shared.multiTicked)
        multicolumn = shared.multicolumn.isEmpty() ? QLatin1String(MULTICOLUMN_NAME) : shared.multicolumn;
    set[key::multicolumnName] = text(multicolumn);
    set[key::save] = shared.save;
}

void putRanges(Json &set, const TabFields &tab)
{
    set[key::azimuthSlices] = tab.slices;
    set[key::azimuthChecked] = tab.azimuthChecked;
    set[key::radial] = pair(tab.radStart, tab.radStop);
    set[key::useRadial] = tab.useRadial;
}

} // namespace

Json pathList(const QString &text)
{
    // Starting from an explicit array keeps the value a list even without paths; a default Json
    // would be null.
    Json list = Json::array();
    for (const QString &path : splitPaths(text))
        list.push_back(path.toStdString());
    return list;
}

// Empty text means a factor of 1, "2.5" gives 2.5, and text that is no finite number gives
// nothing, which leaves the reaction to the caller.
std::optional<Json> multiplyCalibration(const QString &text)
{
    if (text.isEmpty())
        return Json(1);
    // The C locale reads "." as the decimal point whatever the desktop's language; rejecting group
    // separators keeps "1,5" from being read as 15.
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return Json(value);
}

// Works on the top level only: a value in `other` replaces the whole value under the same key,
// nested objects and arrays included.
void merge(Json &set, const Json &other)
{
    for (const auto &[key, value] : other.items())
        set[key] = value;
}

Json speedSet(const SharedFields &shared)
{
    // A box that is ticked but disabled counts as off.
    return Json{{key::speed, shared.speed}, {key::sspeed, shared.sspeedEnabled && shared.sspeedTicked}};
}

Json stopSet()
{
    return Json{{key::stop, 1}};
}

Json commonParams(const SharedFields &shared, const Json &serverOptions)
{
    Json set = Json::object();
    set[key::beamline] = text(shared.beamline);
    set[key::units] = text(shared.units);
    merge(set, speedSet(shared));
    // Merged last, so the server options win over the fields above.
    merge(set, serverOptions);
    return set;
}

Json waxsParams(int run, const TabFields &tab, const WaxsFields &waxs, const SharedFields &shared,
                const Json &serverOptions, const Json &darkOptions)
{
    Json set = Json::object();
    set[key::path] = text(tab.path);
    set[key::run] = run;
    set[key::poni] = text(tab.poni);
    set[key::bkgCoef] = tab.bkgCoef;
    set[key::backgroundFiles] = pathList(tab.background);
    set[key::maskFile] = text(tab.mask);
    // Text that multiplyCalibration rejects is sent as 1 without notice; a caller wanting to
    // report it must check the text itself.
    set[key::calibration] = multiplyCalibration(waxs.multiply).value_or(Json(1));
    putOutputOptions(set, shared);
    set[key::detector] = text(tab.detector);
    set[key::azimuth] = pair(tab.aziStart, tab.aziStop);
    putRanges(set, tab);
    set[key::normalization] = text(waxs.normalization);
    set[key::normrange] = pair(waxs.normStart, waxs.normStop);
    merge(set, commonParams(shared, serverOptions));
    merge(set, darkOptions);
    return set;
}

Json saxsParams(int run, const TabFields &tab, const SharedFields &shared, const Json &serverOptions,
                const Json &saxsOptions, const Json &darkOptions)
{
    // The server has always received the SAXS keys in this order, which differs from the WAXS one.
    Json set = Json::object();
    set[key::path] = text(tab.path);
    set[key::run] = run;
    set[key::poni] = text(tab.poni);
    set[key::bkgCoef] = tab.bkgCoef;
    set[key::azimuth] = pair(tab.aziStart, tab.aziStop);
    set[key::maskFile] = text(tab.mask);
    set[key::backgroundFiles] = pathList(tab.background);
    putOutputOptions(set, shared);
    set[key::detector] = text(tab.detector);
    putRanges(set, tab);
    // This tab takes no WaxsFields, so normalization gets a fixed fallback and its range two
    // nulls, unless a set merged below brings these keys.
    set[key::normalization] = request::fallback::normalization;
    set[key::normrange] = Json::array({nullptr, nullptr});
    merge(set, commonParams(shared, serverOptions));
    merge(set, saxsOptions);
    // The dark options come last and win over all sets before them, as in waxsParams.
    merge(set, darkOptions);
    return set;
}

} // namespace ombrix::paramsets
