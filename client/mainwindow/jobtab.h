// The widgets of a job tab of the main window, so that the SAXS and WAXS tabs share their handlers.
#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class WOmbrix;
}

namespace ombrix {

// The widgets of one job tab, for the handlers that both tabs share.
struct JobTab
{
    int index;
    QString errorTitle;
    QLabel *lamp;
    QLabel *state;
    QLabel *lastFile;
    QLabel *total;
    QPushButton *run;
    QPushButton *stop;
    QLineEdit *dir;
    QLineEdit *poni;
    QLineEdit *mask;
    QLineEdit *background;
    QDoubleSpinBox *bkgCoef;
    QComboBox *detector;
    QPushButton *darkFiles;
    QCheckBox *radial;
    QDoubleSpinBox *radStart;
    QDoubleSpinBox *radStop;
    QCheckBox *azimuth;
    QDoubleSpinBox *aziStart;
    QDoubleSpinBox *aziStop;
    QCheckBox *slices;
    QLabel *azimuthLabel;
};

JobTab saxsTab(const Ui::WOmbrix &ui);
JobTab waxsTab(const Ui::WOmbrix &ui);

} // namespace ombrix
