#include "wmask.h"

#include "beamfix.h"
#include "ellipseroi.h"
#include "framekit.h"
#include "imageview.h"
#include "maskfile.h"
#include "maskoverlay.h"
#include "polylineroi.h"
#include "prompts.h"
#include "ui_wmask.h"
#include "zoompanview.h"

#include <climits>
#include <cmath>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLocale>
#include <QSettings>
#include <QTemporaryFile>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;

namespace {

// The settings of both editors, with their defaults for an empty store.
const QString kGeometryKey = QStringLiteral("WMask/Geometry");
const QString kLessKey = QStringLiteral("WMask/less");
const QString kMoreKey = QStringLiteral("WMask/more");
const QString kFolderKey = QStringLiteral("WMask/folder");
const QString kThresholdDefault = QStringLiteral("0");

const QString kErrorTitle = QStringLiteral("Mask error");
constexpr int kPreviewDelayMs = 60; // typing in a threshold field redraws the preview once it pauses
constexpr double kShapeExtent = 100;

std::string localPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The threshold fields take and give numbers in the C locale, whatever the desktop's, so that what the
// validator lets through is what the mask code reads.
QLocale numberLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

std::optional<int> wholeNumber(const QString &text)
{
    bool ok = false;
    const int value = numberLocale().toInt(text, &ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The field's whole number, or nothing for an empty field or a lone sign (the validator lets both stand).
std::optional<std::int64_t> wholeNumber(const QLineEdit *edit)
{
    const auto value = wholeNumber(edit->text());
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

// A stored threshold text, or the default when it is not a whole number of the fields' range.
QString storedThreshold(const QSettings &store, const QString &key)
{
    const QString text = store.value(key, kThresholdDefault).toString();
    return wholeNumber(text) ? text : kThresholdDefault;
}

} // namespace

WMask::WMask(const QString &jobKind, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::WMask>()), m_itype(jobKind)
{
    ui->setupUi(this);
    for (QLineEdit *edit : {ui->lessEdit, ui->moreEdit}) {
        auto *validator = new QIntValidator(INT_MIN, INT_MAX, edit);
        validator->setLocale(numberLocale());
        edit->setValidator(validator);
    }
    m_overlay = new MaskOverlayItem;
    m_overlay->setZValue(-0.5); // over the image, under the shapes
    ui->imageView->scene()->addItem(m_overlay);
    m_previewTimer.setSingleShot(true);
    m_previewTimer.setInterval(kPreviewDelayMs);
    connect(&m_previewTimer, &QTimer::timeout, this, &WMask::updatePreview);
    ui->imageView->view()->installEventFilter(this);
}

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

void WMask::loadSettings()
{
    const QSettings store;
    if (store.contains(kGeometryKey))
        restoreGeometry(store.value(kGeometryKey).toByteArray());
    ui->lessEdit->setText(storedThreshold(store, kLessKey));
    ui->moreEdit->setText(storedThreshold(store, kMoreKey));
    m_folder = store.value(kFolderKey, QString()).toString();
}

void WMask::saveSettings() const
{
    QSettings store;
    store.setValue(kGeometryKey, saveGeometry());
    store.setValue(kLessKey, ui->lessEdit->text());
    store.setValue(kMoreKey, ui->moreEdit->text());
    store.setValue(kFolderKey, m_folder);
}

void WMask::closeEvent(QCloseEvent *event)
{
    saveSettings();
    event->accept(); // hides: the editor keeps its image and shapes until the program ends
}

bool WMask::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->imageView->view() && event->type() == QEvent::KeyPress && !m_roi.empty() &&
        !ui->imageView->scene()->focusItem()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool backward = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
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
    if (image.ndim() != 2)
        return; // frames and mask files only give 2-D arrays; nothing else can be masked
    m_data = image;
    kit::ImageView *view = ui->imageView;
    view->setImage(image);
    if (!view->autoLevelsEnabled())
        view->setAutoLevelsEnabled(true); // a new frame always starts at automatic levels
    view->resetView();
    setWindowTitle(QStringLiteral("Mask - ") + name);
    schedulePreview();
}

QPoint WMask::anchorOf(const QRectF &viewRange, std::optional<QSize> image)
{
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
    if (m_data)
        image = QSize(static_cast<int>(std::min<std::size_t>(m_data->dim(0), INT_MAX)),
                      static_cast<int>(std::min<std::size_t>(m_data->dim(1), INT_MAX)));
    return anchorOf(ui->imageView->viewRange(), image);
}

InvertibleROI *WMask::addRoi(std::unique_ptr<InvertibleROI> shape)
{
    InvertibleROI *added = shape.release();
    RoiItem *item = added->item();
    m_roi.push_back(added);
    ui->imageView->scene()->addItem(item);
    connect(item, &RoiItem::sigRemoveRequested, this, [this, added] { removeRoi(added); });
    connect(item, &RoiItem::sigRegionChangeFinished, this, &WMask::schedulePreview);
    schedulePreview();
    return added;
}

void WMask::removeRoi(InvertibleROI *shape)
{
    const auto it = std::find(m_roi.begin(), m_roi.end(), shape);
    if (it == m_roi.end())
        return;
    m_roi.erase(it);
    RoiItem *item = shape->item();
    ui->imageView->scene()->removeItem(item);
    item->disconnect(this);
    item->deleteLater(); // the request may come from inside the shape's own event handling
    schedulePreview();
}

void WMask::on_polyButton_clicked()
{
    const QPointF c = getImageCenter();
    const std::vector<QPointF> vertices{c, c + QPointF(-kShapeExtent, -kShapeExtent),
                                        c + QPointF(-kShapeExtent, kShapeExtent)};
    addRoi(std::make_unique<PolyLineROI>(vertices, true, std::nullopt, true));
}

void WMask::on_ellipseButton_clicked()
{
    addRoi(std::make_unique<EllipseROI>(getImageCenter(), QSizeF(kShapeExtent, kShapeExtent), true));
}

void WMask::on_buttonCircle_clicked()
{
    addRoi(std::make_unique<CircleROI>(getImageCenter(), QSizeF(kShapeExtent, kShapeExtent), true));
}

void WMask::on_openImageButton_clicked()
{
    QString filter = QStringLiteral("Frames (");
    for (const std::string &extension : framekit::extensions())
        filter += QLatin1Char('*') + QString::fromStdString(extension) + QLatin1Char(' ');
    filter += QLatin1String("*") + QLatin1String(MASK_EXT) + QLatin1Char(')');
    const QString path = prompts::openFile(this, QStringLiteral("Open image file"), m_folder, filter);
    if (path.isEmpty())
        return;
    m_folder = QFileInfo(path).absolutePath();
    if (path.endsWith(QLatin1String(MASK_EXT))) {
        openOmbrixMask(path);
        return;
    }
    const framekit::OpenResult opened = framekit::openImage(localPath(path));
    if (!opened || !opened.image->array) {
        const QString reason =
            opened ? QStringLiteral("the file holds no image") : QString::fromStdString(opened.error);
        prompts::message(this, Icon::Critical, QStringLiteral("Image error"),
                         QStringLiteral("Could not open image: ") + reason);
        return;
    }
    setData(beamfix::correctImage(m_beamline.toStdString(), m_itype.toStdString(), *opened.image->array), path);
}

bool WMask::openOmbrixMask(const QString &path)
{
    ReadResult<MaskRecord> read = readMaskFile(localPath(path));
    if (!read) {
        prompts::message(this, Icon::Critical, kErrorTitle,
                         QStringLiteral("Cannot open mask: ") + QString::fromStdString(read.error));
        return false;
    }
    MaskRecord &record = *read.value;
    setData(record.frame, path); // stored corrected: no second correction
    if (record.less.value_or(0) != 0)
        ui->lessEdit->setText(QString::number(*record.less));
    if (record.more.value_or(0) != 0)
        ui->moreEdit->setText(QString::number(*record.more));
    for (const Json &state : record.roi) {
        std::unique_ptr<InvertibleROI> shape = InvertibleROI::getROIByState(state);
        // A state of an unknown class, or whose geometry cannot be rebuilt, is skipped; the others load.
        if (shape && shape->setState(state))
            addRoi(std::move(shape));
    }
    return true;
}

raster::Thresholds WMask::fieldThresholds() const
{
    raster::Thresholds thresholds;
    if (ui->lessCheckbox->isChecked())
        thresholds.less = wholeNumber(ui->lessEdit);
    if (ui->moreCheckbox->isChecked())
        thresholds.more = wholeNumber(ui->moreEdit);
    return thresholds;
}

std::optional<raster::Thresholds> WMask::getLessMore() const
{
    const raster::Thresholds thresholds = fieldThresholds();
    if ((ui->lessCheckbox->isChecked() && !thresholds.less) || (ui->moreCheckbox->isChecked() && !thresholds.more))
        return std::nullopt;
    return thresholds;
}

std::optional<raster::Thresholds> WMask::checkedThresholds()
{
    if (auto thresholds = getLessMore())
        return thresholds;
    const bool lessBad = ui->lessCheckbox->isChecked() && !fieldThresholds().less;
    const QString field = lessBad ? ui->lessCheckbox->text() : ui->moreCheckbox->text();
    prompts::message(this, Icon::Critical, kErrorTitle,
                     QStringLiteral("The \"%1\" field needs a whole number.").arg(field));
    return std::nullopt;
}

std::vector<raster::Shape> WMask::maskShapes() const
{
    std::vector<raster::Shape> shapes;
    shapes.reserve(m_roi.size());
    for (const InvertibleROI *shape : m_roi)
        shapes.push_back(shape->maskShape());
    return shapes;
}

std::optional<NdArray> WMask::makeMaskArray() const
{
    const auto thresholds = getLessMore();
    if (!m_data || !thresholds)
        return std::nullopt;
    return raster::makeMaskArray(*m_data, maskShapes(), *thresholds);
}

bool WMask::writeMask(const QString &path, const raster::Thresholds &thresholds)
{
    MaskRecord record;
    record.mask = *raster::makeMaskArray(*m_data, maskShapes(), thresholds);
    record.less = thresholds.less;
    record.more = thresholds.more;
    for (const InvertibleROI *shape : m_roi)
        record.roi.push_back(shape->saveState());
    record.frame = *m_data;
    if (const auto error = writeMaskFile(localPath(path), record)) {
        prompts::message(this, Icon::Critical, kErrorTitle,
                         QStringLiteral("Could not save mask: ") + QString::fromStdString(*error));
        return false;
    }
    emit sigMask(path);
    return true;
}

bool WMask::saveOmbrixMask(const QString &path)
{
    if (!m_data)
        return false;
    const auto thresholds = checkedThresholds();
    return thresholds && writeMask(path, *thresholds);
}

void WMask::on_applyButton_clicked()
{
    if (!m_data)
        return;
    const auto thresholds = checkedThresholds();
    if (!thresholds)
        return; // the window stays open so that the field can be mended
    // Kept after the program ends: the main window's mask field refers to it.
    const QString folder = QDir::tempPath(); // empty when the folder that TMPDIR names does not exist
    QTemporaryFile file(folder + QStringLiteral("/ombrix-mask-XXXXXX") + QLatin1String(MASK_EXT));
    file.setAutoRemove(false);
    if (!folder.isEmpty() && file.open()) {
        const QString path = file.fileName();
        file.close();
        if (writeMask(path, *thresholds)) {
            // Each Apply holds a copy of the frame: the one before goes, unless a mask field still uses it.
            if (!m_lastApplied.isEmpty() && !(m_namedByField && m_namedByField(m_lastApplied)))
                QFile::remove(m_lastApplied);
            m_lastApplied = path;
        } else {
            QFile::remove(path);
        }
    } else {
        const QString reason =
            folder.isEmpty() ? QStringLiteral("the temporary folder does not exist") : file.errorString();
        prompts::message(this, Icon::Critical, kErrorTitle, QStringLiteral("Could not save mask: ") + reason);
    }
    close();
}

void WMask::on_saveMaskButton_clicked()
{
    if (!m_data)
        return;
    const auto thresholds = checkedThresholds();
    if (!thresholds)
        return;
    QString path =
        prompts::saveFile(this, QStringLiteral("Save mask"), m_folder, QStringLiteral("Ombrix mask (*.omsk)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(MASK_EXT)))
        path += QLatin1String(MASK_EXT);
    writeMask(path, *thresholds);
}

void WMask::on_clearButton_clicked()
{
    for (InvertibleROI *shape : m_roi)
        delete shape->item();
    m_roi.clear();
    ui->imageView->clear();
    setWindowTitle(QStringLiteral("Mask"));
    m_data.reset();
    schedulePreview();
}

void WMask::on_closeButton_clicked()
{
    close();
}

void WMask::on_previewCheckbox_toggled(bool checked)
{
    m_overlay->setVisible(checked);
}

void WMask::on_lessCheckbox_toggled(bool)
{
    schedulePreview();
}

void WMask::on_moreCheckbox_toggled(bool)
{
    schedulePreview();
}

void WMask::on_lessEdit_textChanged(const QString &)
{
    schedulePreview();
}

void WMask::on_moreEdit_textChanged(const QString &)
{
    schedulePreview();
}

void WMask::schedulePreview()
{
    m_previewTimer.start();
}

void WMask::updatePreview()
{
    if (!m_data) {
        m_overlay->clear();
        ui->maskedLabel->clear();
        return;
    }
    // A field being typed that holds no whole number yet counts as unticked here; Save and Apply refuse it.
    const auto mask = raster::makeMaskArray(*m_data, maskShapes(), fieldThresholds());
    if (!mask)
        return;
    m_overlay->setMask(*mask);
    const raster::MaskedShare counts = raster::maskedShare(*m_data, *mask);
    const double share =
        counts.withValue ? 100.0 * static_cast<double>(counts.masked) / static_cast<double>(counts.withValue) : 0;
    const QLocale locale;
    ui->maskedLabel->setText(QStringLiteral("Masked: %1 of %2 pixels (%3 %)")
                                 .arg(locale.toString(static_cast<qulonglong>(counts.masked)),
                                      locale.toString(static_cast<qulonglong>(counts.withValue)),
                                      locale.toString(share, 'f', 1)));
}
