// "Mask": the editor in which the user builds the detector mask of one job kind from shapes and intensity
// thresholds drawn over a frame, and writes it to a mask file for the jobs of that kind. What the mask is made
// from lives in a MaskDocument, which also keeps the undo history; the window shows it (the shapes' items
// show the document's states and report the user's edits) and forwards the user's actions to it.
#pragma once

#include "invertibleroi.h"
#include "maskarray.h"
#include "maskdocument.h"
#include "ndarray.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>
#include <QTimer>

namespace Ui {
class WMask;
}

namespace ombrix::kit {
class ImageView;
}

namespace ombrix::calib {
class CalibrantOverlay;
}

namespace ombrix::mask {
class MaskOverlayItem;
class RingWorker;
class RingROI;
} // namespace ombrix::mask

class QLineEdit;

class WMask : public QDialog
{
    Q_OBJECT

public:
    // `jobKind` is "saxs" or "waxs".
    explicit WMask(const QString &jobKind, QWidget *parent = nullptr);
    ~WMask() override;

    QString itype() const { return m_itype; }
    QString beamline() const { return m_beamline; }
    QString folder() const { return m_folder; }
    // The shapes in the order in which they were added.
    const std::vector<ombrix::mask::InvertibleROI *> &roi() const { return m_roi; }
    // The image shown, after the beamline correction; nothing when none is open.
    const std::optional<ombrix::NdArray> &data() const { return m_doc.frame(); }
    const ombrix::mask::MaskDocument &document() const { return m_doc; }
    ombrix::kit::ImageView *imageView() const;
    ombrix::mask::MaskOverlayItem *overlay() const { return m_overlay; }
    // Every change of the mask is a step of the document's history; Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y
    // redo, and the history's list goes to the step clicked.
    const ombrix::mask::MaskHistory &history() const { return m_doc.history(); }
    const std::vector<ombrix::raster::MaskOperation> &operations() const { return m_doc.operations(); }
    const std::optional<ombrix::NdArray> &baseMask() const { return m_doc.base(); }
    // The PONI text rings are drawn in; empty when the editor has none yet.
    const std::string &poni() const { return m_doc.poni(); }

    void loadSettings();
    void saveSettings() const;

    // Shows a 2-D image; other arrays are ignored. A base mask of another shape goes with the old frame.
    void setData(const ombrix::NdArray &image, const QString &name);
    // Where new shapes go: the centre of the range the view shows, rounded down and clipped to the image.
    QPoint getImageCenter() const;
    // `image` is the shown image's extent (first axis, second axis), when one is shown.
    static QPoint anchorOf(const QRectF &viewRange, std::optional<QSize> image);
    ombrix::mask::InvertibleROI *addRoi(std::unique_ptr<ombrix::mask::InvertibleROI> shape);
    void removeRoi(ombrix::mask::InvertibleROI *shape);

    // Shows the frame, thresholds and shapes of a mask file, adding its shapes after those already placed,
    // its operations after those already listed, and its base mask to the one in place; its geometry
    // becomes the editor's.
    bool openOmbrixMask(const QString &path);
    // Adds a ring in the editor's geometry, taking the job tab's geometry file when the editor has none;
    // nothing (after a message box) without a usable geometry.
    ombrix::mask::RingROI *addRing(const ombrix::raster::Ring &ring);
    // The geometry rings are drawn in, from a PONI file; false after a message box when it is unusable.
    bool setGeometryFile(const QString &path);
    // Adds the mask of a file (nonzero = masked, or another ".omsk") to the base mask; false after a
    // message box when there is no frame, the file cannot be read, or its shape is not the frame's.
    bool addBaseMask(const QString &path);
    // Shows frame `index` (0-based) of the stack opened last; false after a message box when it cannot.
    bool showStackFrame(int index);
    // Adds the open stack's detector pixel mask to the base mask; false after a message box without one.
    bool addDetectorMask();
    void applyOperation(ombrix::raster::MaskOperation operation);
    // Writes the mask file and announces it with sigMask; false (after a message box) when it cannot.
    bool saveOmbrixMask(const QString &path);

    // The thresholds of the ticked boxes; nothing when a ticked box's field holds no whole number.
    std::optional<ombrix::raster::Thresholds> getLessMore() const;
    // The mask of the image shown; nothing without an image or with a threshold that is not a whole number.
    std::optional<ombrix::NdArray> makeMaskArray() const;

    // Tells whether a mask field of the main window names a path; Apply keeps its previous file while one does.
    void setMaskFieldCheck(std::function<bool(const QString &)> namedByField);

public slots:
    void changeBeamline(const QString &tag);
    void undo();
    void redo();
    // The job tab's geometry file of the editor's kind: the geometry of the first ring when the editor
    // has none of its own.
    void setDefaultPoni(const QString &path);

signals:
    void sigMask(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Tab in the image view enters the shapes, so that they can be edited from the keyboard.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private slots:
    void on_openImageButton_clicked();
    void on_applyButton_clicked();
    void on_saveMaskButton_clicked();
    void on_polyButton_clicked();
    void on_ellipseButton_clicked();
    void on_buttonCircle_clicked();
    void on_rectButton_clicked();
    void on_ringButton_clicked();
    void on_geometryButton_clicked();
    void on_addMaskButton_clicked();
    void on_invertMaskButton_clicked();
    void on_growButton_clicked();
    void on_shrinkButton_clicked();
    void on_clearButton_clicked();
    void on_closeButton_clicked();
    void on_previewCheckbox_toggled(bool checked);
    void on_frameSpin_valueChanged(int index);
    void on_detectorMaskButton_clicked();
    void on_lessCheckbox_toggled(bool checked);
    void on_moreCheckbox_toggled(bool checked);
    void on_lessEdit_textChanged(const QString &text);
    void on_moreEdit_textChanged(const QString &text);

private:
    // Shows the item of a shape the document holds; its edits go to the document.
    ombrix::mask::InvertibleROI *attachRoi(std::unique_ptr<ombrix::mask::InvertibleROI> shape);
    // Takes the items from index `first` on out of the view (the document keeps its shapes).
    void detachItems(std::size_t first = 0);
    // The history's list, its buttons and the shortcuts.
    void setupHistory();
    void showHistory();
    // Shows the document as it is now: frame, fields, stack, shapes, labels (after undo, redo or a file).
    void showDocument();
    // The shapes' items made to show the document's states.
    void showShapes();
    // Makes a step of whatever changed since the last one; nothing while the document is being shown.
    void commit(const QString &text, int mergeId = -1);
    void goToStep(int index);
    // Shows the document's frame and names it in the title.
    void showFrame();
    // The document's ring maps; nothing while the worker computes them (`wait`: once computed here, as saving
    // and the public mask do) or without geometry.
    const ombrix::raster::ScatteringMaps *scatteringMaps(bool wait = false) const;
    void refreshRings();
    void updateLabels();
    std::string ringGeometry() const; // the PONI text the calibrant rings are drawn in
    void editRing(ombrix::mask::RingROI *ring);
    // The thresholds, or a "Mask error" box naming the field that needs a whole number.
    std::optional<ombrix::raster::Thresholds> checkedThresholds();
    bool writeMask(const QString &path, const ombrix::raster::Thresholds &thresholds);
    // After a mask was added to the base mask as `name`: a step; or the message of why it was not.
    bool addedToBase(const std::optional<std::string> &problem, const QString &name);
    // The orientation of this editor's frames: its beamline and job kind.
    ombrix::mask::Orientation orientation() const;
    void imageError(const QString &reason);
    // An HDF5 stack, or one frame of it ("FILE::/path[N]"): opened, with that frame (else the first) shown;
    // forgotten when another file or nothing is shown.
    void openStack(const QString &address);
    // The frame the document has just opened shown, as a step.
    void showOpenedFrame();
    // The "Frame" field and the detector mask's button for the document's stack and frame.
    void showStackControls();
    void schedulePreview();
    void updatePreview();

    std::unique_ptr<Ui::WMask> ui;
    QString m_itype;
    QString m_beamline;
    ombrix::mask::MaskDocument m_doc;
    std::vector<ombrix::mask::InvertibleROI *> m_roi; // the items of the document's shapes, in its order
    QString m_folder;
    ombrix::mask::MaskOverlayItem *m_overlay = nullptr;
    // The rings of a calibrant chosen in the view's menu, for the editor's geometry (else the job's).
    ombrix::calib::CalibrantOverlay *m_calibrantRings = nullptr;
    QTimer m_previewTimer;
    QString m_lastApplied; // the file of this editor's last Apply in this run
    std::function<bool(const QString &)> m_namedByField;

    QString m_defaultPoni;
    // Computes the document's ring maps off the GUI thread.
    ombrix::mask::RingWorker *m_ringWorker = nullptr;

    std::optional<ombrix::NdArray> m_shownFrame; // the frame the view shows, not shown again when it stays
    bool m_showing = false;                      // true while the widgets are set from the document
};
