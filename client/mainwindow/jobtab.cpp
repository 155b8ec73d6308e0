/*
 * Each function copies the pointers of one tab's widgets out of the generated form into a JobTab.
 * The struct owns none of them, so the form must be set up before the call and outlive the result.
 */
#include "jobtab.h"

#include "ui_wombrixc.h"

namespace ombrix {

JobTab saxsTab(const Ui::WOmbrix &ui)
{
    // Values reach JobTab's members by position alone. Many neighbours share a type, so swapping
    // two, such as the start and stop spin boxes, would still compile.
    return {1,
            QStringLiteral("SAXS Error"),
            ui.saxsLampLabel,
            ui.saxsStateLabel,
            ui.saxsLastfileLabel,
            ui.saxsTotalLabel,
            ui.runSaxsButton,
            ui.stopSaxsButton,
            ui.saxsDirLineEdit,
            ui.saxsPoniLineEdit,
            ui.saxsMaskLineEdit,
            ui.saxsBkgLineEdit,
            ui.saxsBkgCoefSpinBox,
            ui.saxsDetectorComboBox,
            ui.darkFilesButton,
            ui.saxsRadialCheckBox,
            ui.saxsRadStartSpinBox,
            ui.saxsRadStopSpinBox,
            ui.saxsAzimuthCheckBox,
            ui.saxsAziStartSpinBox,
            ui.saxsAziStopSpinBox,
            ui.saxsSlicesCheckBox,
            ui.labelSaxsAzimuth};
}

JobTab waxsTab(const Ui::WOmbrix &ui)
{
    // Same order as in saxsTab; a member added to JobTab needs its value at the same place in both
    // lists.
    return {2,
            QStringLiteral("WAXS Error"),
            ui.waxsLampLabel,
            ui.waxsStateLabel,
            ui.waxsLastfileLabel,
            ui.waxsTotalLabel,
            ui.runWaxsButton,
            ui.stopWaxsButton,
            ui.waxsDirLineEdit,
            ui.waxsPoniLineEdit,
            ui.waxsMaskLineEdit,
            ui.waxsBkgLineEdit,
            ui.waxsBkgCoefSpinBox,
            ui.waxsDetectorComboBox,
            ui.waxsDarkFilesButton,
            ui.waxsRadialCheckBox,
            ui.waxsRadStartSpinBox,
            ui.waxsRadStopSpinBox,
            ui.waxsAzimuthCheckBox,
            ui.waxsAziStartSpinBox,
            ui.waxsAziStopSpinBox,
            ui.waxsSlicesCheckBox,
            ui.labelWaxsAzimuth};
}

} // namespace ombrix
