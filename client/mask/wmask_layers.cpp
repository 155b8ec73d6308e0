// The mask editor's base mask and whole-mask operations, and the labels that name them and the geometry.
#include "calibrantoverlay.h"
#include "imageview.h"
#include "maskops.h"
#include "prompts.h"
#include "ringworker.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"
#include "zoompanview.h"

#include <QFileInfo>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

namespace {

QString operationText(raster::MaskOperation operation)
{
    // The size is passed along with the pointer, so the name need not end in a null character.
    return QString::fromLatin1(raster::operationName(operation).data(),
                               static_cast<qsizetype>(raster::operationName(operation).size()));
}

} // namespace

void WMask::on_addMaskButton_clicked()
{
    const QString path = prompts::openFile(this, QStringLiteral("Add mask"), m_folder,
                                           fileFilter(QStringLiteral("Masks"), QLatin1String()));
    // An empty path means that the dialog was cancelled, and nothing changes.
    if (!path.isEmpty())
        addBaseMask(path);
}

// The document does the reading and merging and hands back a problem text or nothing, which
// addedToBase turns into a message box or a history step. Only the file name, without its folder,
// goes into the label and the step.
bool WMask::addBaseMask(const QString &path)
{
    if (!m_doc.frame()) {
        prompts::message(this, Icon::Critical, kErrorTitle, QStringLiteral("Open a frame before adding a mask to it."));
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    return addedToBase(m_doc.addBaseFile(localPath(path), name.toStdString(), orientation()), name);
}

// Expects the document to have been changed already when `problem` is empty: it only refreshes the
// window and records the step. On a problem no step is made.
bool WMask::addedToBase(const std::optional<std::string> &problem, const QString &name)
{
    if (problem) {
        prompts::message(this, Icon::Critical, kErrorTitle,
                         QStringLiteral("Cannot add mask: ") + QString::fromStdString(*problem));
        return false;
    }
    updateLabels();
    schedulePreview();
    commit(QStringLiteral("Add mask %1").arg(name));
    return true;
}

void WMask::applyOperation(raster::MaskOperation operation)
{
    // The document changes first, because commit records whatever differs from the last step.
    m_doc.applyOperation(operation);
    updateLabels();
    schedulePreview();
    // Indexed by the enum's value, so the order here must match MaskOperation, and a new operation
    // needs its entry or the index runs past the end.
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

// Dereferences the ring worker and the calibrant overlay unchecked, so both must exist before the
// first call.
void WMask::updateLabels()
{
    QStringList operations;
    for (raster::MaskOperation operation : m_doc.operations())
        operations << operationText(operation);
    const QString baseName = QString::fromStdString(m_doc.baseName());
    QString text = baseName.isEmpty() ? QString() : QStringLiteral("Base: %1").arg(baseName);
    // With base "a.omsk" and two operations the text is "Base: a.omsk; then" and the two names
    // joined by a comma; without a base it starts at "then".
    if (!operations.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) +
                QStringLiteral("then %1").arg(operations.join(QStringLiteral(", ")));
    ui->operationsLabel->setText(text);
    // "none" means that the editor has no geometry of its own; ringGeometry may still fall back to
    // the job tab's file.
    QString geometry = m_doc.poni().empty() ? QStringLiteral("Geometry: none")
                                            : QStringLiteral("Geometry: ") + QString::fromStdString(m_doc.poniName());
    if (!m_doc.geometryProblem().empty())
        geometry += QStringLiteral(" (%1)").arg(QString::fromStdString(m_doc.geometryProblem()));
    // The wait for the rings' maps is shown where the geometry is named, and by the cursor over the image.
    const bool computing = m_ringWorker->computing();
    if (computing)
        geometry += QStringLiteral(" (computing the ring positions...)");
    ui->geometryLabel->setText(geometry);
    if (computing)
        ui->imageView->view()->viewport()->setCursor(Qt::BusyCursor);
    else
        ui->imageView->view()->viewport()->unsetCursor();
    // Geometry changes, whether from a file or from undo and redo, pass through here, so the
    // calibrant rings follow them.
    m_calibrantRings->refresh();
}
