// The "Calibrate..." buttons beside the geometry fields: each opens its job kind's calibration window, whose
// saved PONI file fills that kind's geometry field.
#include "ui_wombrixc.h"
#include "wcalib.h"
#include "wombrixc.h"

void WOmbrix::showCalibration(ombrix::calib::WCalib *&window, const QString &jobKind, QLineEdit *poniField)
{
    if (!window) {
        window = new ombrix::calib::WCalib(jobKind, this);
        connect(window, &ombrix::calib::WCalib::sigPoni, poniField, &QLineEdit::setText);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void WOmbrix::on_saxsCalibrateButton_clicked()
{
    showCalibration(wSaxsCalib, QStringLiteral("saxs"), ui->saxsPoniLineEdit);
}

void WOmbrix::on_waxsCalibrateButton_clicked()
{
    showCalibration(wWaxsCalib, QStringLiteral("waxs"), ui->waxsPoniLineEdit);
}
