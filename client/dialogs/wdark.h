// "Frelon corrections": dark background and dark sample frames, spline file, flood image and the incidence
// angle correction of one job kind, merged by the main window into that kind's full job requests.
#pragma once

#include "fixedwidget.h"
#include "wire.h"

#include <memory>

#include <QDialog>
#include <QString>

namespace Ui {
class WDark;
}

class QLineEdit;

class WDark : public QDialog, public zeruva::FixedWidget
{
    Q_OBJECT

public:
    // `jobKind` is "saxs" or "waxs": each instance also keeps its own copy of the settings so that the two
    // kinds never swap correction files across a restart.
    explicit WDark(const QString &jobKind, QWidget *parent = nullptr);
    ~WDark() override;

    // "darkSample", "darkBackground" (lists after the first computation), "flood", "spline", "incidence".
    const ombrix::Json &params() const { return m_params; }
    // The folder in which the file pickers start when their field is empty.
    const QString &folder() const { return m_folder; }

    void loadSettings();
    void saveSettings() const;

public slots:
    // Computes params from the fields; closes the dialog as accepted when it is open. The main window
    // also calls it whenever the detector choice of this kind's tab changes.
    void on_buttonBox_accepted();

private slots:
    void on_buttonBox_rejected();
    void on_bkgButton_clicked();
    void on_sampleButton_clicked();
    void on_splineButton_clicked();
    void on_floodButton_clicked();
    void on_bkgClearButton_clicked();
    void on_sampleClearButton_clicked();
    void on_splineClearButton_clicked();
    void on_floodClearButton_clicked();

private:
    void computeParams();
    void chooseFiles(QLineEdit *edit, const QString &filter);
    void chooseFile(QLineEdit *edit, const QString &filter);
    QString startFolder(const QLineEdit *edit) const;

    std::unique_ptr<Ui::WDark> ui;
    QString m_ownGroup;
    ombrix::Json m_params;
    QString m_folder;
};
