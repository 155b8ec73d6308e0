#include "wmask.h"

#include "beamfix.h"
#include "calibrantoverlay.h"
#include "ellipseroi.h"
#include "framekit.h"
#include "imageview.h"
#include "maskfile.h"
#include "maskoverlay.h"
#include "outline.h"
#include "polylineroi.h"
#include "ponimaps.h"
#include "prompts.h"
#include "ringdialog.h"
#include "ringgeometry.h"
#include "ringroi.h"
#include "ui_wmask.h"
#include "zoompanview.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLocale>
#include <QPainterPath>
#include <QSettings>
#include <QTemporaryFile>
#include <QUndoView>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;

namespace {

// The edges of the pixels a ring masks, as the path drawn over the image; empty without geometry maps.
QPainterPath ringOutline(const RingROI &ring, const raster::ScatteringMaps *maps)
{
    QPainterPath path;
    if (maps)
        for (const raster::Segment &s : raster::coverageOutline(ring.ring(), maps->rows(), maps->cols(), maps)) {
            path.moveTo(s.a.x, s.a.y);
            path.lineTo(s.b.x, s.b.y);
        }
    return path;
}

// The settings of both editors, with their defaults for an empty store.
const QString kGeometryKey = QStringLiteral("WMask/Geometry");
const QString kLessKey = QStringLiteral("WMask/less");
const QString kMoreKey = QStringLiteral("WMask/more");
const QString kFolderKey = QStringLiteral("WMask/folder");
const QString kThresholdDefault = QStringLiteral("0");

const QString kErrorTitle = QStringLiteral("Mask error");
constexpr int kPreviewDelayMs = 60; // typing in a threshold field redraws the preview once it pauses
constexpr double kShapeExtent = 100;
constexpr int kUndoSteps = 500;
enum MergeId
{
    kLessTextMerge = 1,
    kMoreTextMerge = 2,
};

QString shapeName(const InvertibleROI *shape)
{
    if (shape->type == PolyLineROI::kType)
        return QStringLiteral("polygon");
    if (shape->type == CircleROI::kType)
        return QStringLiteral("circle");
    if (shape->type == RectROI::kType)
        return QStringLiteral("rectangle");
    if (shape->type == RingROI::kType)
        return QStringLiteral("ring");
    return QStringLiteral("ellipse");
}

QString operationText(raster::MaskOperation operation)
{
    return QString::fromLatin1(raster::operationName(operation).data(),
                               static_cast<qsizetype>(raster::operationName(operation).size()));
}

QString shapeText(const NdArray::Shape &shape)
{
    return shape.size() == 2 ? QStringLiteral("%1 x %2").arg(shape[0]).arg(shape[1]) : QStringLiteral("not 2-D");
}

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

// Makes the changes made while it lives one step of the history.
class ChangeBatch
{
public:
    explicit ChangeBatch(WMask *editor) : m_editor(editor) { ++m_editor->m_batch; }
    ~ChangeBatch() { --m_editor->m_batch; }
    ChangeBatch(const ChangeBatch &) = delete;
    ChangeBatch &operator=(const ChangeBatch &) = delete;

private:
    WMask *m_editor;
};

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
    m_calibrantRings = new ombrix::calib::CalibrantOverlay(ui->imageView, [this] { return ringGeometry(); });

    m_history.setUndoLimit(kUndoSteps);
    ui->historyView->setStack(&m_history);
    ui->historyView->setEmptyLabel(QStringLiteral("Start"));
    QAction *undo = m_history.createUndoAction(this);
    undo->setShortcuts(QKeySequence::Undo);
    QAction *redo = m_history.createRedoAction(this);
    // Written as text: combining Qt::Modifier and Qt::Key with "|" is deprecated in C++20 under Qt 5.
    redo->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))});
    addAction(undo);
    addAction(redo);
    connect(ui->undoButton, &QPushButton::clicked, &m_history, &QUndoStack::undo);
    connect(ui->redoButton, &QPushButton::clicked, &m_history, &QUndoStack::redo);
    connect(&m_history, &QUndoStack::canUndoChanged, ui->undoButton, &QPushButton::setEnabled);
    connect(&m_history, &QUndoStack::canRedoChanged, ui->redoButton, &QPushButton::setEnabled);
    ui->undoButton->setEnabled(false);
    ui->redoButton->setEnabled(false);
    m_ringGeometry = new RingGeometry(this);
    connect(m_ringGeometry, &RingGeometry::ready, this, [this] {
        refreshRings();
        updateLabels();
        schedulePreview();
    });
    m_committed = currentState();
    updateLabels();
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

void WMask::setDefaultPoni(const QString &path)
{
    m_defaultPoni = path;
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
    showImage(image);
    if (m_base && m_base->shape() != image.shape()) {
        m_base.reset();
        m_baseName.clear();
    }
    setWindowTitle(QStringLiteral("Mask - ") + name);
    refreshRings();
    schedulePreview();
    commit(QStringLiteral("Open %1").arg(QFileInfo(name).fileName()));
}

void WMask::showImage(const std::optional<NdArray> &image)
{
    kit::ImageView *view = ui->imageView;
    m_data = image;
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

InvertibleROI *WMask::attachRoi(std::unique_ptr<InvertibleROI> shape)
{
    InvertibleROI *added = shape.release();
    RoiItem *item = added->item();
    m_roi.push_back(added);
    ui->imageView->scene()->addItem(item);
    connect(item, &RoiItem::sigRemoveRequested, this, [this, added] { removeRoi(added); });
    connect(item, &RoiItem::sigRegionChangeFinished, this, [this, added] {
        if (m_restoring)
            return;
        if (auto *ring = dynamic_cast<RingROI *>(added)) {
            const raster::ScatteringMaps *maps = scatteringMaps();
            ring->setOutline(ringOutline(*ring, maps));
        }
        schedulePreview();
        commit(describeShapeChange(added));
    });
    if (auto *ring = dynamic_cast<RingROI *>(added))
        connect(ring, &RingROI::sigEditRequested, this, &WMask::editRing);
    schedulePreview();
    return added;
}

InvertibleROI *WMask::addRoi(std::unique_ptr<InvertibleROI> shape)
{
    InvertibleROI *added = attachRoi(std::move(shape));
    if (dynamic_cast<RingROI *>(added))
        refreshRings();
    commit(QStringLiteral("Add ") + shapeName(added));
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
    commit(QStringLiteral("Remove ") + shapeName(shape));
}

void WMask::detachAll()
{
    for (InvertibleROI *shape : m_roi) {
        shape->item()->disconnect(this);
        delete shape->item();
    }
    m_roi.clear();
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

void WMask::on_rectButton_clicked()
{
    addRoi(std::make_unique<RectROI>(getImageCenter(), QSizeF(kShapeExtent, kShapeExtent), true));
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
    {
        const ChangeBatch batch(this);
        setData(record.frame, path); // stored corrected: no second correction
        if (record.less.value_or(0) != 0)
            ui->lessEdit->setText(QString::number(*record.less));
        if (record.more.value_or(0) != 0)
            ui->moreEdit->setText(QString::number(*record.more));
        if (!record.poni.empty()) {
            m_poni = record.poni;
            m_poniName = QFileInfo(path).fileName();
        }
        for (const std::string &name : record.operations)
            if (const auto operation = raster::operationByName(name))
                m_operations.push_back(*operation);
        if (record.base) {
            if (m_base && m_base->shape() == record.base->shape())
                raster::addMasked(*m_base, *record.base);
            m_base = std::move(record.base);
            m_baseName = QFileInfo(path).fileName();
        }
        for (const Json &state : record.roi) {
            std::unique_ptr<InvertibleROI> shape = InvertibleROI::getROIByState(state);
            // A state of an unknown class, or whose geometry cannot be rebuilt, is skipped; the others load.
            if (shape && shape->setState(state))
                attachRoi(std::move(shape));
        }
        refreshRings();
        updateLabels();
        schedulePreview();
    }
    commit(QStringLiteral("Open %1").arg(QFileInfo(path).fileName()));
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

raster::Layers WMask::layers(bool wait) const
{
    raster::Layers layers;
    layers.base = m_base ? &*m_base : nullptr;
    layers.operations = m_operations;
    layers.maps = scatteringMaps(wait);
    return layers;
}

std::optional<NdArray> WMask::makeMaskArray() const
{
    const auto thresholds = getLessMore();
    if (!m_data || !thresholds)
        return std::nullopt;
    return raster::makeMaskArray(*m_data, maskShapes(), *thresholds, layers(true));
}

bool WMask::writeMask(const QString &path, const raster::Thresholds &thresholds)
{
    MaskRecord record;
    record.mask = *raster::makeMaskArray(*m_data, maskShapes(), thresholds, layers(true));
    record.less = thresholds.less;
    record.more = thresholds.more;
    for (const InvertibleROI *shape : m_roi)
        record.roi.push_back(shape->saveState());
    record.frame = *m_data;
    for (raster::MaskOperation operation : m_operations)
        record.operations.emplace_back(raster::operationName(operation));
    record.base = m_base;
    record.poni = m_poni;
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
    detachAll();
    showImage(std::nullopt);
    setWindowTitle(QStringLiteral("Mask"));
    m_operations.clear();
    m_base.reset();
    m_baseName.clear();
    updateLabels();
    schedulePreview();
    commit(QStringLiteral("Clear"));
}

void WMask::on_closeButton_clicked()
{
    close();
}

void WMask::on_previewCheckbox_toggled(bool checked)
{
    m_overlay->setVisible(checked);
}

void WMask::on_lessCheckbox_toggled(bool checked)
{
    schedulePreview();
    commit((checked ? QStringLiteral("Tick \"%1\"") : QStringLiteral("Untick \"%1\"")).arg(ui->lessCheckbox->text()));
}

void WMask::on_moreCheckbox_toggled(bool checked)
{
    schedulePreview();
    commit((checked ? QStringLiteral("Tick \"%1\"") : QStringLiteral("Untick \"%1\"")).arg(ui->moreCheckbox->text()));
}

void WMask::on_lessEdit_textChanged(const QString &text)
{
    schedulePreview();
    commit(QStringLiteral("\"%1\" %2").arg(ui->lessCheckbox->text(), text), kLessTextMerge);
}

void WMask::on_moreEdit_textChanged(const QString &text)
{
    schedulePreview();
    commit(QStringLiteral("\"%1\" %2").arg(ui->moreCheckbox->text(), text), kMoreTextMerge);
}

void WMask::on_ringButton_clicked()
{
    raster::Ring start;
    start.radial = raster::Range{1, 2};
    if (const auto ring = RingDialog::ask(this, start))
        addRing(*ring);
}

void WMask::editRing(RingROI *ring)
{
    if (const auto changed = RingDialog::ask(this, ring->ring()))
        ring->setRing(*changed);
}

RingROI *WMask::addRing(const raster::Ring &ring)
{
    if (m_poni.empty()) {
        if (m_defaultPoni.isEmpty()) {
            prompts::message(this, Icon::Critical, QStringLiteral("Geometry error"),
                             QStringLiteral("Rings need a geometry: choose a PONI file with \"Geometry...\" or "
                                            "fill the geometry field of the job tab."));
            return nullptr;
        }
        if (!setGeometryFile(m_defaultPoni))
            return nullptr;
    }
    return static_cast<RingROI *>(addRoi(std::make_unique<RingROI>(ring, true)));
}

void WMask::on_geometryButton_clicked()
{
    const QString path = prompts::openFile(this, QStringLiteral("Open geometry file"), m_folder,
                                           QStringLiteral("PONI geometry (*.poni)"));
    if (!path.isEmpty())
        setGeometryFile(path);
}

bool WMask::setGeometryFile(const QString &path)
{
    QFile file(path);
    QString problem;
    QByteArray text;
    if (!file.open(QIODevice::ReadOnly))
        problem = file.errorString();
    else
        text = file.readAll();
    if (problem.isEmpty())
        if (const auto error = raster::poniError(text.toStdString()))
            problem = QString::fromStdString(*error);
    if (!problem.isEmpty()) {
        prompts::message(this, Icon::Critical, QStringLiteral("Geometry error"),
                         QStringLiteral("Cannot read geometry %1: %2").arg(path, problem));
        return false;
    }
    m_poni = text.toStdString();
    m_poniName = QFileInfo(path).fileName();
    refreshRings();
    updateLabels();
    schedulePreview();
    commit(QStringLiteral("Geometry %1").arg(m_poniName));
    return true;
}

void WMask::on_addMaskButton_clicked()
{
    QString filter = QStringLiteral("Masks (");
    for (const std::string &extension : framekit::extensions())
        filter += QLatin1Char('*') + QString::fromStdString(extension) + QLatin1Char(' ');
    filter += QLatin1String("*") + QLatin1String(MASK_EXT) + QLatin1Char(')');
    const QString path = prompts::openFile(this, QStringLiteral("Add mask"), m_folder, filter);
    if (!path.isEmpty())
        addBaseMask(path);
}

bool WMask::addBaseMask(const QString &path)
{
    if (!m_data) {
        prompts::message(this, Icon::Critical, kErrorTitle, QStringLiteral("Open a frame before adding a mask to it."));
        return false;
    }
    std::optional<NdArray> read;
    QString problem;
    if (path.endsWith(QLatin1String(MASK_EXT))) {
        ReadResult<NdArray> mask = readMaskArray(localPath(path));
        if (mask)
            read = std::move(*mask.value); // stored corrected, like its frame
        else
            problem = QString::fromStdString(mask.error);
    } else {
        const framekit::OpenResult opened = framekit::openImage(localPath(path));
        if (opened && opened.image->array)
            read = beamfix::correctMask(m_beamline.toStdString(), m_itype.toStdString(), *opened.image->array);
        else
            problem = opened ? QStringLiteral("the file holds no image") : QString::fromStdString(opened.error);
    }
    if (read && read->shape() != m_data->shape())
        problem = QStringLiteral("the mask is %1 pixels and the frame %2: a mask added under the shapes needs "
                                 "the frame's shape")
                      .arg(shapeText(read->shape()), shapeText(m_data->shape()));
    if (!problem.isEmpty()) {
        prompts::message(this, Icon::Critical, kErrorTitle, QStringLiteral("Cannot add mask: ") + problem);
        return false;
    }
    NdArray base = m_base ? *m_base : NdArray(DType::Int8, m_data->shape());
    const NdArray nonzero = read->dtype() == DType::Int8 ? *read : read->astype(DType::Float64);
    if (nonzero.dtype() == DType::Int8) {
        raster::addMasked(nonzero, base);
    } else {
        std::int8_t *b = base.data<std::int8_t>();
        const double *v = nonzero.data<double>();
        for (std::size_t k = 0; k < base.size(); ++k)
            b[k] = static_cast<std::int8_t>(b[k] | (v[k] != 0));
    }
    m_base = std::move(base);
    m_baseName = m_baseName.isEmpty() ? QFileInfo(path).fileName()
                                      : m_baseName + QStringLiteral(", ") + QFileInfo(path).fileName();
    updateLabels();
    schedulePreview();
    commit(QStringLiteral("Add mask %1").arg(QFileInfo(path).fileName()));
    return true;
}

void WMask::applyOperation(raster::MaskOperation operation)
{
    m_operations.push_back(operation);
    updateLabels();
    schedulePreview();
    const QString names[] = {QStringLiteral("Invert mask"), QStringLiteral("Grow mask"), QStringLiteral("Shrink mask")};
    commit(names[static_cast<int>(operation)]);
}

void WMask::on_invertMaskButton_clicked()
{
    applyOperation(raster::MaskOperation::Invert);
}

void WMask::on_growButton_clicked()
{
    applyOperation(raster::MaskOperation::Grow);
}

void WMask::on_shrinkButton_clicked()
{
    applyOperation(raster::MaskOperation::Shrink);
}

void WMask::updateLabels()
{
    QStringList operations;
    for (raster::MaskOperation operation : m_operations)
        operations << operationText(operation);
    QString text = m_baseName.isEmpty() ? QString() : QStringLiteral("Base: %1").arg(m_baseName);
    if (!operations.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) +
                QStringLiteral("then %1").arg(operations.join(QStringLiteral(", ")));
    ui->operationsLabel->setText(text);
    QString geometry = m_poni.empty() ? QStringLiteral("Geometry: none") : QStringLiteral("Geometry: ") + m_poniName;
    if (!m_geometryProblem.isEmpty())
        geometry += QStringLiteral(" (%1)").arg(m_geometryProblem);
    // The wait for the rings' maps is shown where the geometry is named, and by the cursor over the image.
    const bool computing = m_ringGeometry->computing();
    if (computing)
        geometry += QStringLiteral(" (computing the ring positions...)");
    ui->geometryLabel->setText(geometry);
    if (computing)
        ui->imageView->view()->viewport()->setCursor(Qt::BusyCursor);
    else
        ui->imageView->view()->viewport()->unsetCursor();
    m_calibrantRings->refresh();
}

std::string WMask::ringGeometry() const
{
    if (!m_poni.empty() || m_defaultPoni.isEmpty())
        return m_poni;
    QFile file(m_defaultPoni);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

const raster::ScatteringMaps *WMask::scatteringMaps(bool wait) const
{
    if (!m_data || m_poni.empty()) {
        m_geometryProblem.clear();
        return nullptr;
    }
    m_geometryProblem = m_ringGeometry->setSource(m_poni, m_data->dim(0), m_data->dim(1));
    // Only the axes the rings use: a ring in q needs no 2θ map.
    std::vector<raster::Axis> axes;
    const auto need = [&](raster::Axis axis) {
        if (std::find(axes.begin(), axes.end(), axis) == axes.end())
            axes.push_back(axis);
    };
    for (const InvertibleROI *shape : m_roi)
        if (const auto *ring = dynamic_cast<const RingROI *>(shape)) {
            if (ring->ring().radial)
                need(ring->ring().unit);
            if (ring->ring().chi)
                need(raster::Axis::ChiDeg);
        }
    if (axes.empty())
        return nullptr;
    return wait ? m_ringGeometry->mapsNow(axes) : m_ringGeometry->maps(axes);
}

void WMask::refreshRings()
{
    const bool anyRing = std::any_of(m_roi.begin(), m_roi.end(),
                                     [](const InvertibleROI *shape) { return dynamic_cast<const RingROI *>(shape); });
    if (!anyRing)
        return;
    // While the worker computes the maps, rings have no outline yet; `ready` brings them.
    const raster::ScatteringMaps *maps = scatteringMaps();
    for (InvertibleROI *shape : m_roi)
        if (auto *ring = dynamic_cast<RingROI *>(shape))
            ring->setOutline(ringOutline(*ring, maps));
    updateLabels();
}

MaskState WMask::currentState() const
{
    MaskState state;
    for (const InvertibleROI *shape : m_roi)
        state.shapes.push_back(shape->saveState());
    state.lessText = ui->lessEdit->text();
    state.moreText = ui->moreEdit->text();
    state.lessTicked = ui->lessCheckbox->isChecked();
    state.moreTicked = ui->moreCheckbox->isChecked();
    state.operations = m_operations;
    state.base = m_base;
    state.baseName = m_baseName;
    state.data = m_data;
    state.title = windowTitle();
    state.poni = m_poni;
    state.poniName = m_poniName;
    return state;
}

void WMask::commit(const QString &text, int mergeId)
{
    if (m_restoring || m_batch > 0)
        return;
    MaskState now = currentState();
    if (now == m_committed)
        return;
    MaskState before = std::exchange(m_committed, now);
    m_history.push(new StateCommand([this](const MaskState &state) { restoreState(state); }, std::move(before),
                                    std::move(now), text, mergeId));
}

void WMask::restoreState(const MaskState &state)
{
    m_restoring = true;
    if (!(state.data && m_data && state.data->rawData() == m_data->rawData()))
        showImage(state.data);
    setWindowTitle(state.title);
    ui->lessEdit->setText(state.lessText);
    ui->moreEdit->setText(state.moreText);
    ui->lessCheckbox->setChecked(state.lessTicked);
    ui->moreCheckbox->setChecked(state.moreTicked);
    m_operations = state.operations;
    m_base = state.base;
    m_baseName = state.baseName;
    m_poni = state.poni;
    m_poniName = state.poniName;
    restoreShapes(state.shapes);
    m_restoring = false;
    m_committed = state;
    refreshRings();
    updateLabels();
    schedulePreview();
}

void WMask::restoreShapes(const Json &states)
{
    bool sameKinds = states.size() == m_roi.size();
    for (std::size_t k = 0; sameKinds && k < m_roi.size(); ++k)
        sameKinds = states[k].value("type", std::string()) == m_roi[k]->type;
    if (sameKinds) {
        // Only the shapes that differ change, so a step of one shape keeps the others as they are.
        for (std::size_t k = 0; k < m_roi.size(); ++k)
            if (m_roi[k]->saveState() != states[k])
                m_roi[k]->setState(states[k]);
        return;
    }
    detachAll();
    for (const Json &state : states) {
        std::unique_ptr<InvertibleROI> shape = InvertibleROI::getROIByState(state);
        if (shape && shape->setState(state))
            attachRoi(std::move(shape));
    }
}

QString WMask::describeShapeChange(const InvertibleROI *shape) const
{
    const auto it = std::find(m_roi.begin(), m_roi.end(), shape);
    const std::size_t index = static_cast<std::size_t>(it - m_roi.begin());
    const QString name = shapeName(shape);
    if (index >= m_committed.shapes.size())
        return QStringLiteral("Change ") + name;
    const Json &before = m_committed.shapes[index];
    const Json after = shape->saveState();
    const auto differs = [&](const char *key) { return before.value(key, Json()) != after.value(key, Json()); };
    if (differs("invert"))
        return QStringLiteral("Invert ") + name;
    if (shape->type == RingROI::kType)
        return QStringLiteral("Edit ") + name;
    if (differs("angle"))
        return QStringLiteral("Turn ") + name;
    if (differs("size"))
        return QStringLiteral("Resize ") + name;
    if (differs("points") && before.value("points", Json()).size() != after.value("points", Json()).size())
        return QStringLiteral("Reshape ") + name;
    if (differs("points")) {
        // Moved when every vertex moved by the same step.
        const Json &a = before["points"], &b = after["points"];
        const double dx = b[0][0].get<double>() - a[0][0].get<double>();
        const double dy = b[0][1].get<double>() - a[0][1].get<double>();
        for (std::size_t k = 1; k < a.size(); ++k)
            if (b[k][0].get<double>() - a[k][0].get<double>() != dx ||
                b[k][1].get<double>() - a[k][1].get<double>() != dy)
                return QStringLiteral("Reshape ") + name;
    }
    return QStringLiteral("Move ") + name;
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
    // While the rings' maps are computed the preview waits for them (`ready` asks for it again): a preview of a
    // large frame is itself a pause of the GUI thread, and it would show the rings without their pixels.
    if (m_ringGeometry->computing())
        return;
    // A field being typed that holds no whole number yet counts as unticked here; Save and Apply refuse it.
    const auto mask = raster::makeMaskArray(*m_data, maskShapes(), fieldThresholds(), layers(false));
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
