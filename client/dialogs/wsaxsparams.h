// "Advanced SAXS parameters": sample thickness, concentration and calibration factor, merged by the main
// window into every SAXS job request and remembered as JSON text.
#pragma once

#include "fixedwidget.h"
#include "wire.h"

#include <memory>

#include <QDialog>

namespace Ui {
class WSaxsParams;
}

class QLineEdit;
class QShowEvent;

class WSaxsParams : public QDialog, public zeruva::FixedWidget
{
    Q_OBJECT

public:
    explicit WSaxsParams(QWidget *parent = nullptr);
    ~WSaxsParams() override;

    // "concentration", "thickness", "calibration"; integers until the first OK (the server sees 0 and 1),
    // floats after it. Changes only at construction, loadSettings and OK.
    const ombrix::Json &params() const { return m_params; }

    void loadSettings();
    void saveSettings() const;
    // Writes params into the line edits, as every show does; edits that were rejected are dropped.
    void fillFields();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void markInvalid(QLineEdit *edit, bool invalid);

    std::unique_ptr<Ui::WSaxsParams> ui;
    ombrix::Json m_params;
};
