// The main window's remembered keys: each key, the field it mirrors and its default, once. The table is
// in the order in which the keys are written; `loadOrder` gives the order in which a load applies them,
// which matters because every applied value fires its widget's change handler.
//
// Included only by wombrixc_settings.cpp (it needs the generated form).
#pragma once

#include "default.h"
#include "ui_wombrixc.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

namespace ombrix::windowkeys {

// The settings group of the main window, in the per-user store and as the section of a settings file.
inline constexpr const char *Group = "WOmbrix";

// Keys that only a settings file holds ("Load...", --load): true opens that kind's plot window, as its "Plot"
// button does. The store never holds them, because the "Plot" buttons are not remembered; the demo's file sets
// them so that a newcomer sees patterns at once.
struct OpenPlot
{
    const char *key;
    QPushButton *Ui::WOmbrix::*button;
};
inline constexpr OpenPlot OpenPlotKeys[] = {{"waxsPlotOpen", &Ui::WOmbrix::waxsPlotButton},
                                            {"saxsPlotOpen", &Ui::WOmbrix::saxsPlotButton}};

// A text field.
struct Text
{
    QLineEdit *Ui::WOmbrix::*edit;
    const char *fallback;
};
// A whole-number box; a loaded value is clamped to its range.
struct Integer
{
    QSpinBox *Ui::WOmbrix::*box;
    int fallback;
};
// A decimal box; a loaded value is clamped to its range and rounded to its decimals.
struct Number
{
    QDoubleSpinBox *Ui::WOmbrix::*box;
    double fallback;
};
// A check box's tick.
struct Flag
{
    QCheckBox *Ui::WOmbrix::*box;
    bool fallback;
};
// The current text of a list box; a loaded text that names no entry leaves the box without one.
struct Choice
{
    QComboBox *Ui::WOmbrix::*box;
    const char *fallback;
};
// The id of the selected radio in the button group that `radio` belongs to.
struct RadioId
{
    QRadioButton *Ui::WOmbrix::*radio;
    int fallback;
};
// The index of the current tab.
struct Page
{
    QTabWidget *Ui::WOmbrix::*tabs;
    int fallback;
};
// The window's geometry as Qt saves it; without a stored one the window stays as it is.
struct Geometry
{
};
// The folder in which "Save..." and "Load..." start.
struct SaveFolder
{
};

using Binding = std::variant<Text, Integer, Number, Flag, Choice, RadioId, Page, Geometry, SaveFolder>;

struct Key
{
    std::string_view name;
    Binding binding;
};

using W = Ui::WOmbrix;

inline constexpr std::array keys{
    Key{"Geometry", Geometry{}},
    Key{"host", Text{&W::hostLineEdit, DEFAULT_HOST}},
    Key{"port", Integer{&W::portSpinBox, DEFAULT_PORT}},
    Key{"speed", Flag{&W::speedCheckBox, false}},
    Key{"sspeed", Flag{&W::sspeedCheckBox, false}},
    Key{"waxspath", Text{&W::waxsDirLineEdit, ""}},
    Key{"waxsPoniPath", Text{&W::waxsPoniLineEdit, ""}},
    Key{"waxsBkgPath", Text{&W::waxsBkgLineEdit, ""}},
    Key{"waxsBkgCoef", Number{&W::waxsBkgCoefSpinBox, 0.0}},
    Key{"saxspath", Text{&W::saxsDirLineEdit, ""}},
    Key{"saxsPoniPath", Text{&W::saxsPoniLineEdit, ""}},
    Key{"saxsMaskPath", Text{&W::saxsMaskLineEdit, ""}},
    Key{"waxsMaskPath", Text{&W::waxsMaskLineEdit, ""}},
    Key{"saxsBkgPath", Text{&W::saxsBkgLineEdit, ""}},
    Key{"saxsBkgCoef", Number{&W::saxsBkgCoefSpinBox, 0.0}},
    Key{"saxsAziStart", Number{&W::saxsAziStartSpinBox, 0.0}},
    Key{"saxsAziStop", Number{&W::saxsAziStopSpinBox, 0.0}},
    Key{"multiply", Text{&W::multiplyLineEdit, "1"}},
    Key{"beamline1", RadioId{&W::tarqRadio, 0}},
    Key{"outUnits1", RadioId{&W::tthRadio, 0}},
    Key{"waxsNormalization", Choice{&W::comboNorm, "Monitor"}},
    Key{"extCheckbox", Flag{&W::extCheckBox, false}},
    Key{"saxsDetector", Choice{&W::saxsDetectorComboBox, "Pilatus"}},
    Key{"waxsDetector", Choice{&W::waxsDetectorComboBox, "Pilatus"}},
    Key{"subdirCheckbox", Flag{&W::subdirCheckBox, false}},
    Key{"ext", Text{&W::extEdit, ""}},
    Key{"subdir", Text{&W::subdirEdit, ""}},
    Key{"saveFolder", SaveFolder{}},
    Key{"multicolumn", Flag{&W::multiCheckBox, false}},
    Key{"multicolumnName", Text{&W::multiEdit, MULTICOLUMN_NAME}},
    Key{"saveEdf", Flag{&W::edfCheckBox, false}},
    Key{"waxsAzimuth", Flag{&W::waxsAzimuthCheckBox, false}},
    Key{"waxsAzimuthStart", Number{&W::waxsAziStartSpinBox, 0.0}},
    Key{"waxsAzimuthStop", Number{&W::waxsAziStopSpinBox, 0.0}},
    Key{"waxsAzimuthSlices", Flag{&W::waxsSlicesCheckBox, false}},
    Key{"saxsAzimuth", Flag{&W::saxsAzimuthCheckBox, false}},
    Key{"saxsAzimuthSlices", Flag{&W::saxsSlicesCheckBox, false}},
    Key{"waxsRadial", Flag{&W::waxsRadialCheckBox, false}},
    Key{"waxsRadialStart", Number{&W::waxsRadStartSpinBox, 0.0}},
    Key{"waxsRadialStop", Number{&W::waxsRadStopSpinBox, 0.0}},
    Key{"saxsRadialStart", Number{&W::saxsRadStartSpinBox, 0.0}},
    Key{"saxsRadialStop", Number{&W::saxsRadStopSpinBox, 0.0}},
    Key{"saxsRadial", Flag{&W::saxsRadialCheckBox, false}},
    Key{"page", Page{&W::tabWidget, 0}},
    Key{"waxsBkgStart", Number{&W::spinWaxsBkgStart, 0.0}},
    Key{"waxsBkgStop", Number{&W::spinWaxsBkgStop, 0.0}},
};

// The row of `name` in `keys`; not a constant expression (so a compile error) for an unknown name.
consteval std::size_t rowOf(std::string_view name)
{
    for (std::size_t row = 0; row < keys.size(); ++row)
        if (keys[row].name == name)
            return row;
    throw "no such key";
}

// The geometry first; then the fields, beamline before the list boxes (the beamline decides whether the
// SAXS tab is enabled), a "slices" box before its "Azimuth start" box (unticking "Azimuth start" unticks
// "slices"), the check boxes of the ranges before their values, and the current tab after everything.
inline constexpr std::array<std::size_t, keys.size()> loadOrder{
    rowOf("Geometry"),
    rowOf("host"),
    rowOf("port"),
    rowOf("speed"),
    rowOf("sspeed"),
    rowOf("waxspath"),
    rowOf("waxsPoniPath"),
    rowOf("waxsBkgPath"),
    rowOf("waxsBkgCoef"),
    rowOf("saxspath"),
    rowOf("saxsPoniPath"),
    rowOf("saxsMaskPath"),
    rowOf("waxsMaskPath"),
    rowOf("saxsBkgPath"),
    rowOf("saxsBkgCoef"),
    rowOf("saxsAziStart"),
    rowOf("saxsAziStop"),
    rowOf("multiply"),
    rowOf("beamline1"),
    rowOf("waxsNormalization"),
    rowOf("saxsDetector"),
    rowOf("waxsDetector"),
    rowOf("outUnits1"),
    rowOf("extCheckbox"),
    rowOf("subdirCheckbox"),
    rowOf("ext"),
    rowOf("subdir"),
    rowOf("saveFolder"),
    rowOf("multicolumn"),
    rowOf("multicolumnName"),
    rowOf("saveEdf"),
    rowOf("waxsAzimuthStart"),
    rowOf("waxsAzimuthStop"),
    rowOf("waxsAzimuthSlices"),
    rowOf("waxsAzimuth"),
    rowOf("saxsAzimuthSlices"),
    rowOf("saxsAzimuth"),
    rowOf("saxsRadial"),
    rowOf("waxsRadial"),
    rowOf("waxsRadialStart"),
    rowOf("waxsRadialStop"),
    rowOf("saxsRadialStart"),
    rowOf("saxsRadialStop"),
    rowOf("page"),
    rowOf("waxsBkgStart"),
    rowOf("waxsBkgStop"),
};

consteval bool loadsEveryKeyOnce()
{
    std::array<int, keys.size()> seen{};
    for (const std::size_t row : loadOrder)
        ++seen[row];
    for (const int count : seen)
        if (count != 1)
            return false;
    return true;
}
static_assert(loadsEveryKeyOnce(), "the load order must apply every key exactly once");

} // namespace ombrix::windowkeys
