// The mask editor's window: its construction, events, the frame shown and where new shapes go. The other
// concerns of the dialog live beside it in wmask_*.cpp (see wmask_parts.h).
#include "wmask.h"

#include "calibrantoverlay.h"
#include "imageview.h"
#include "maskoverlay.h"
#include "ringworker.h"
#include "tools.h"
#include "ui_wmask.h"
#include "wmask_parts.h"
#include "zoompanview.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QCloseEvent>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QIntValidator>
#include <QKeyEvent>

using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

namespace {

constexpr int kPreviewDelayMs = 60; // typing in a threshold field redraws the preview once it pauses

} // namespace

WMask::WMask(const QString &jobKind, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::WMask>()), m_itype(jobKind)
{
    ui->setupUi(this);
    for (QLineEdit *edit : {ui->lessEdit, ui->moreEdit}) {
        auto *validator = new QIntValidator(INT_MIN, INT_MAX, edit);
        // The validator reads digits and signs by the same locale as the editor's other number
        // handling uses, not by the system's.
        validator->setLocale(numberLocale());
        edit->setValidator(validator);
    }
    m_overlay = new MaskOverlayItem;
    m_overlay->setZValue(-0.5); // over the image, under the shapes
    // The scene takes ownership of the overlay here, so the window keeps only a plain pointer.
    ui->imageView->scene()->addItem(m_overlay);
    m_previewTimer.setSingleShot(true);
    m_previewTimer.setInterval(kPreviewDelayMs);
    connect(&m_previewTimer, &QTimer::timeout, this, &WMask::updatePreview);
    // Lets eventFilter see the view's key presses before the view does.
    ui->imageView->view()->installEventFilter(this);
    m_calibrantRings = new ombrix::calib::CalibrantOverlay(ui->imageView, [this] { return ringGeometry(); });
    setupHistory();
    m_ringWorker = new RingWorker(this);
    // The worker's signal redraws everything that depends on the rings; with the window as
    // context, the connection ends with it.
    connect(m_ringWorker, &RingWorker::ready, this, [this] {
        refreshRings();
        updateLabels();
        schedulePreview();
    });
    showStackControls();
    // The fields as the form built them; from here on their handlers keep the document in step.
    m_doc.setLessText(ui->lessEdit->text().toStdString());
    m_doc.setMoreText(ui->moreEdit->text().toStdString());
    m_doc.setLessTicked(ui->lessCheckbox->isChecked());
    m_doc.setMoreTicked(ui->moreCheckbox->isChecked());
    // Comes after the fields are copied in, so the history starts from a document that already
    // holds them.
    m_doc.startHistory();
    updateLabels();
}

// Defined here because the unique_ptr needs the complete Ui::WMask, which comes from ui_wmask.h.
WMask::~WMask() = default;

ombrix::kit::ImageView *WMask::imageView() const
{
    return ui->imageView;
}

void WMask::setMaskFieldCheck(std::function<bool(const QString &)> namedByField)
{
    m_namedByField = std::move(namedByField);
}

void WMask::changeBeamline(const QString &tag)
{
    m_beamline = tag;
}

void WMask::setDefaultPoni(const QString &path)
{
    m_defaultPoni = path;
}

void WMask::closeEvent(QCloseEvent *event)
{
    // The base class is not called: QDialog's own handler calls reject(), which here leads back to
    // close().
    saveSettings();
    event->accept(); // hides: the editor keeps its image and shapes until the program ends
}

bool WMask::eventFilter(QObject *watched, QEvent *event)
{
    // Acts only while no item has the focus: this brings Tab into the shapes, and from there each
    // shape's sceneEvent passes it on. The test for an empty list also makes front() and back()
    // valid below.
    if (watched == ui->imageView->view() && event->type() == QEvent::KeyPress && !m_roi.empty() &&
        !ui->imageView->scene()->focusItem()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool backward = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Tab enters at the first shape and Shift+Tab at the last. Returning true keeps Qt
            // from moving the focus to another widget.
            RoiItem *item = (backward ? m_roi.back() : m_roi.front())->item();
            ui->imageView->scene()->clearSelection();
            item->setSelected(true);
            item->setFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void WMask::reject()
{
    close(); // Escape closes like the Close button, settings included
}

void WMask::setData(const NdArray &image, const QString &name)
{
    // When the document refuses the frame, the window stays as it was and nothing is committed.
    if (m_doc.setFrame(image, name.toStdString()))
        showOpenedFrame();
}

void WMask::showOpenedFrame()
{
    showStackControls();
    showFrame();
    refreshRings();
    schedulePreview();
    // Committed last, after the display has followed the document. A frame named
    // "data/scan_01.tif" gives "Open scan_01.tif".
    commit(QStringLiteral("Open %1").arg(QFileInfo(QString::fromStdString(m_doc.frameName())).fileName()));
}

void WMask::showFrame()
{
    kit::ImageView *view = ui->imageView;
    const std::optional<NdArray> &image = m_doc.frame();
    // Recorded before the early return, so it is also emptied when there is no frame.
    m_shownFrame = image;
    setWindowTitle(image ? QStringLiteral("Mask - ") + QString::fromStdString(m_doc.frameName())
                         : QStringLiteral("Mask"));
    if (!image) {
        view->clear();
        return;
    }
    view->setImage(*image);
    if (!view->autoLevelsEnabled())
        view->setAutoLevelsEnabled(true); // a new frame always starts at automatic levels
    view->resetView();
    m_calibrantRings->refresh();
}

QPoint WMask::anchorOf(const QRectF &viewRange, std::optional<QSize> image)
{
    // Takes the middle of the visible range, rounded down and held inside the image: for a width
    // of 200, a view from 300 to 500 gives 400, held to 199. Without an image only the int range
    // limits it. Clamping precedes the cast because converting a double outside int's range is
    // undefined.
    const auto middle = [](double low, double high, int extent) {
        double lowest = INT_MIN, highest = INT_MAX;
        if (extent > 0) {
            lowest = 0;
            highest = extent - 1;
        }
        return static_cast<int>(std::clamp(std::floor((low + high) / 2), lowest, highest));
    };
    return {middle(viewRange.left(), viewRange.right(), image ? image->width() : 0),
            middle(viewRange.top(), viewRange.bottom(), image ? image->height() : 0)};
}

QPoint WMask::getImageCenter() const
{
    std::optional<QSize> image;
    // Dimension 0 is the width and 1 the height. Each is capped before the cast, since a size_t
    // may exceed an int.
    if (const auto &frame = m_doc.frame())
        image = QSize(static_cast<int>(std::min<std::size_t>(frame->dim(0), INT_MAX)),
                      static_cast<int>(std::min<std::size_t>(frame->dim(1), INT_MAX)));
    return anchorOf(ui->imageView->viewRange(), image);
}

void WMask::on_clearButton_clicked()
{
    // The items are detached before the document is emptied; the display is then rebuilt from the
    // empty document, and the commit comes last to make the clearing one history step.
    detachItems();
    m_doc.clear();
    showStackControls();
    showFrame();
    updateLabels();
    schedulePreview();
    commit(QStringLiteral("Clear"));
}

void WMask::on_closeButton_clicked()
{
    close();
}
