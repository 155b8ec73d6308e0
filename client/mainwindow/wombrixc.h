// The main window: Server, SAXS and WAXS tabs, the secondary windows it owns, and the link to the server.
//
// The class is spread over files by concern: wombrixc.cpp holds construction, the start and close
// sequences and the Server tab; the fields of the SAXS and WAXS tabs (wombrixc_tabs.cpp), the run controls
// and job states (wombrixc_run.cpp) and the remembered settings (wombrixc_settings.cpp) live in files of
// their own beside it.
#pragma once

#include "fixedwidget.h"
#include "version.h"
#include "wire.h"

#include <memory>

#include <QDialog>
#include <QString>

class QButtonGroup;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QSettings;
class WAboutOmbrix;
class WDark;
class WMask;
class WPlot;
class WSOpts;
class WSaxsParams;
namespace ombrix::calib {
class WCalib;
}

namespace Ui {
class WOmbrix;
}

namespace ombrix {
class Connector;
struct JobTab;
} // namespace ombrix

namespace zeruva {
class WUpdates;
}

class WOmbrix : public QDialog, public zeruva::FixedWidget
{
    Q_OBJECT

public:
    // Elision limit of the job state texts.
    static constexpr int MaxLabelLen = 40;
    // Dynamic property of the beamline and units radios that holds their tag ("TARQ", "Marvek", "t", ...).
    static constexpr const char *TagProperty = "tag";

    explicit WOmbrix(QWidget *parent = nullptr);
    ~WOmbrix() override;

    // Restores every window's settings, starts connecting to the server and shows the window.
    void start();

    // The remembered fields in group "WOmbrix" of `store`, or of the per-user store when none is given.
    // A load applies the values through the widgets, so their change handlers fire as for the user.
    void saveSettings(QSettings *store = nullptr) const;
    void loadSettings(QSettings *store = nullptr);
    // Loads a settings file as "Load..." does once a file is chosen (also for "--load FILE" at start): a
    // file that cannot be read is reported in a message box and changes nothing.
    void loadSettingsFile(const QString &path);

    // Assemble and send the WAXS / SAXS parameter set: `run` 1 for the Run buttons, after the check that
    // a folder and a poni file are set; 0 for the start-up priming, which sends the fields as they are.
    // (The buttons' slots take no argument: clicked(bool) would pass "checked" as the run flag.)
    void on_runWaxsButton_clicked(int run);
    void on_runSaxsButton_clicked(int run);

    // A job state text as its label shows it: a text of MaxLabelLen characters or more becomes "..."
    // followed by its last MaxLabelLen characters.
    static QString formatLabelText(const QString &text);

signals:
    void killServerSignal();
    void startServerSignal(const QString &host, int port);
    void runSignal(const ombrix::Json &params, const QString &jobKind);
    void beamlineToggledSignal(const QString &beamline);
    // A tab's detector choice changed: that kind's corrections dialog takes its fields as on OK.
    void applyWaxsDarkSignal();
    void applySaxsDarkSignal();

public slots:
    void showServerState(const ombrix::Json &state);
    void showServerErrors(const QString &text);
    void showServerWarnings(const QString &text);
    void showSaxsState(const ombrix::Json &state);
    void showWaxsState(const ombrix::Json &state);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape does not close the main window (see docs/architecture.md, "Deliberate behaviours").
    void reject() override;

private slots:
    void on_runServerButton_clicked();
    void on_stopServerButton_clicked();
    void on_killServerButton_clicked();
    void on_exitButton_clicked();
    void on_saveButton_clicked();
    void on_loadButton_clicked();
    void on_buttonOptions_clicked();
    void on_aboutButton_clicked();

    // The SAXS and WAXS tabs and the run controls of the Server tab (wombrixc_run.cpp).
    void on_runWaxsButton_clicked();
    void on_runSaxsButton_clicked();
    void on_stopWaxsButton_clicked();
    void on_stopSaxsButton_clicked();
    void on_speedCheckBox_toggled(bool checked);
    void on_sspeedCheckBox_toggled(bool checked);
    void on_tarqRadio_toggled(bool checked);
    void on_marvekRadio_toggled(bool checked);
    void on_extCheckBox_toggled(bool checked);
    void on_subdirCheckBox_toggled(bool checked);
    void on_multiCheckBox_toggled(bool checked);
    void on_saxsDetectorComboBox_currentIndexChanged(int index);
    void on_waxsDetectorComboBox_currentIndexChanged(int index);
    void on_darkFilesButton_clicked();
    void on_waxsDarkFilesButton_clicked();
    void on_advancedButton_clicked();
    void on_saxsMakeMaskButton_clicked();
    void on_waxsMakeMaskButton_clicked();
    void on_saxsPlotButton_toggled(bool checked);
    void on_waxsPlotButton_toggled(bool checked);
    void on_saxsFolderButton_clicked();
    void on_waxsFolderButton_clicked();
    void on_saxsPoniButton_clicked();
    void on_waxsPoniButton_clicked();
    void on_saxsCalibrateButton_clicked();
    void on_waxsCalibrateButton_clicked();
    void on_saxsBkgButton_clicked();
    void on_waxsBkgButton_clicked();
    void on_saxsMaskButton_clicked();
    void on_waxsMaskButton_clicked();
    void on_saxsDirClearButton_clicked();
    void on_saxsPoniClearButton_clicked();
    void on_saxsMaskClearButton_clicked();
    void on_saxsBkgClearButton_clicked();
    void on_waxsDirClearButton_clicked();
    void on_waxsPoniClearButton_clicked();
    void on_waxsMaskClearButton_clicked();
    void on_waxsBkgClearButton_clicked();
    void on_saxsRadialCheckBox_toggled(bool checked);
    void on_waxsRadialCheckBox_toggled(bool checked);
    void on_saxsAzimuthCheckBox_toggled(bool checked);
    void on_waxsAzimuthCheckBox_toggled(bool checked);
    void on_saxsSlicesCheckBox_toggled(bool checked);
    void on_waxsSlicesCheckBox_toggled(bool checked);
    void on_comboNorm_currentTextChanged(const QString &text);

private:
    void setUI();
    void setValidators();
    void setVisibleWidgets();
    void createWindows();
    void createConnector();
    void connectSignals();
    // The plot windows keep their history within the memory the server options give them.
    void applyHistoryBudget();
    void setLamp(QLabel *lamp, int tabIndex, bool running);
    bool canRun(const ombrix::JobTab &tab, int run);
    void emitSpeed();
    void showJobState(const ombrix::JobTab &tab, const ombrix::Json &state);
    void showCalibration(ombrix::calib::WCalib *&window, const QString &jobKind, QLineEdit *poniField);

    std::unique_ptr<Ui::WOmbrix> ui;
    // The folder in which "Save..." and "Load..." start; remembered with the fields.
    QString saveFolder;
    QButtonGroup *bgBeamline = nullptr;
    QButtonGroup *bgUnits = nullptr;
    // The secondary windows, owned as Qt children of this window.
    WMask *wSaxsMask = nullptr;
    WMask *wWaxsMask = nullptr;
    WPlot *waxsPlot = nullptr;
    WPlot *saxsPlot = nullptr;
    WSaxsParams *wSaxsParams = nullptr;
    WDark *wSaxsDark = nullptr;
    WDark *wWaxsDark = nullptr;
    WSOpts *wsopts = nullptr;
    // The calibration windows, made when first asked for.
    ombrix::calib::WCalib *wSaxsCalib = nullptr;
    ombrix::calib::WCalib *wWaxsCalib = nullptr;
    std::unique_ptr<zeruva::Version> version;
    zeruva::WUpdates *wupdates = nullptr;
    WAboutOmbrix *wabout = nullptr;
    std::unique_ptr<ombrix::Connector> connector;
};
