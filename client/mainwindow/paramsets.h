// The parameter sets of job requests, built from plain copies of the main window's field values so that
// they can be assembled (and checked) without a window.
#pragma once

#include "wire.h"

#include <optional>

#include <QString>

namespace ombrix::paramsets {

// Controls of the Server tab that every job kind shares.
struct SharedFields
{
    QString beamline; // tag of the selected beamline radio: "TARQ" or "Marvek"
    QString units;    // tag of the selected units radio: "t", "q" or "a"
    bool speed = false;
    bool sspeedEnabled = false;
    bool sspeedTicked = false;
    bool save = false; // "Normalized EDF"
    bool extTicked = false;
    QString ext;
    bool subdirTicked = false;
    QString subdir;
    bool multiTicked = false;
    QString multicolumn;
};

// The fields that the SAXS and WAXS tabs both have, read from one tab.
struct TabFields
{
    QString path;
    QString poni;
    double bkgCoef = 0.0;
    QString background; // several paths separated by ";"
    QString mask;
    QString detector;
    double aziStart = 0.0;
    double aziStop = 0.0;
    bool slices = false;
    bool azimuthChecked = false;
    double radStart = 0.0;
    double radStop = 0.0;
    bool useRadial = false;
};

// The fields only the WAXS tab has.
struct WaxsFields
{
    QString multiply;
    QString normalization;
    double normStart = 0.0;
    double normStop = 0.0;
};

// The background field's paths (splitPaths) as a list.
Json pathList(const QString &text);

// "calibration" of a WAXS set from the Multiply text: a float for a complete number written with "." as
// the decimal point (blanks around it allowed), the integer 1 for an empty text, and nothing for any other
// text: an unfinished entry such as "-" or "1e", a decimal comma, or a value too large for a float.
std::optional<Json> multiplyCalibration(const QString &text);

// `set` takes every entry of `other`: an existing key keeps its position and gets the new value, a new
// key is appended.
void merge(Json &set, const Json &other);

// "speed" and "sspeed"; super speed counts only while its box is enabled.
Json speedSet(const SharedFields &shared);
Json stopSet();
// "beamline", "units", "speed", "sspeed", then the server options.
Json commonParams(const SharedFields &shared, const Json &serverOptions);

// The full sets of Run WAXS / Run SAXS (`run` 1) and of the start-up priming (`run` 0). A Multiply text
// that is not a number gives "calibration" 1 here; a run from the button checks it before (see
// multiplyCalibration).
Json waxsParams(int run, const TabFields &tab, const WaxsFields &waxs, const SharedFields &shared,
                const Json &serverOptions, const Json &darkOptions);
Json saxsParams(int run, const TabFields &tab, const SharedFields &shared, const Json &serverOptions,
                const Json &saxsOptions, const Json &darkOptions);

} // namespace ombrix::paramsets
