// "Calibration": the window in which the user finds the geometry of one job kind from a calibrant frame. The
// automatic calibration runs off the GUI thread; the rings of the refined geometry and the control points are
// drawn over the frame, the residuals listed per ring; points can be added on a ring or removed by clicking,
// each change undone; "Save PONI..." writes the geometry and hands its path to the job's geometry field.
#pragma once

#include "calibrate.h"
#include "ndarray.h"

#include <memory>
#include <optional>
#include <vector>

#include <QDialog>

namespace Ui {
class WCalib;
}

class QGraphicsPathItem;

namespace ombrix::calib {

class CalibRunner;

class WCalib : public QDialog
{
    Q_OBJECT

public:
    explicit WCalib(const QString &jobKind, QWidget *parent = nullptr);
    ~WCalib() override;

    // Opens a calibrant frame (any format the image library reads); a message box tells why it cannot.
    bool openFrame(const QString &path);
    const std::optional<Calibration> &calibration() const { return m_calibration; }
    bool busy() const;

signals:
    // A PONI file was written at `path`.
    void sigPoni(const QString &path);
    // A calibration or refit ended, successfully or not.
    void sigCalibrated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_frameButton_clicked();
    void on_calibrantFileButton_clicked();
    void on_calibrateButton_clicked();
    void on_cancelButton_clicked();
    void on_undoButton_clicked();
    void on_savePoniButton_clicked();
    void on_closeButton_clicked();
    void on_detectorComboBox_currentIndexChanged(int index);
    void on_addPointsButton_toggled(bool on);
    void on_removePointsButton_toggled(bool on);

private:
    // The frame, calibrant and settings the fields describe; nothing (after a message) when one is wrong.
    struct Inputs
    {
        Frame frame;
        Calibrant calibrant;
        CalibrationSettings settings;
    };
    std::optional<Inputs> readInputs();
    void clickAt(const QPointF &scenePos);
    void refit(std::vector<ControlPoint> points);
    void finished();
    void showCalibration(const Calibration &calibration);
    void updateButtons();
    // The fields of the last calibration that succeeded, remembered per job kind in the group "WCalib".
    void loadSettings();
    void saveSettings() const;

    std::unique_ptr<Ui::WCalib> ui;
    QString m_jobKind, m_folder;
    std::optional<NdArray> m_image;
    std::shared_ptr<const Inputs> m_inputs;  // those of the calibration shown
    std::shared_ptr<const Inputs> m_running; // those of the run under way
    bool m_refitting = false;
    std::optional<Calibration> m_calibration;
    std::vector<Calibration> m_undo;
    CalibRunner *m_runner = nullptr;
    QGraphicsPathItem *m_rings = nullptr;
    QGraphicsPathItem *m_points = nullptr;
};

} // namespace ombrix::calib
