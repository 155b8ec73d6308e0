// The main window: Server, SAXS and WAXS tabs, the secondary windows it owns, and the link to the server.
//
// The class is spread over files by concern: wombrixc.cpp holds construction, the start and close
// sequences and the Server tab; the run controls of the SAXS and WAXS tabs and the remembered settings
// live in files of their own beside it.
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
class QSettings;

namespace Ui {
class WOmbrix;
}

namespace ombrix {
class Connector;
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

signals:
    void killServerSignal();
    void startServerSignal(const QString &host, int port);
    void runSignal(const ombrix::Json &params, const QString &jobKind);
    void beamlineToggledSignal(const QString &beamline);

public slots:
    void showServerState(const ombrix::Json &state);
    void showServerErrors(const QString &text);
    void showServerWarnings(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_runServerButton_clicked();
    void on_stopServerButton_clicked();
    void on_killServerButton_clicked();
    void on_exitButton_clicked();
    void on_saveButton_clicked();
    void on_loadButton_clicked();

private:
    void setUI();
    void setValidators();
    void setVisibleWidgets();
    void createWindows();
    void createConnector();
    void connectSignals();
    void setLamp(QLabel *lamp, int tabIndex, bool running);

    std::unique_ptr<Ui::WOmbrix> ui;
    // The folder in which "Save..." and "Load..." start; remembered with the fields.
    QString saveFolder;
    QButtonGroup *bgBeamline = nullptr;
    QButtonGroup *bgUnits = nullptr;
    std::unique_ptr<zeruva::Version> version;
    std::unique_ptr<ombrix::Connector> connector;
};
