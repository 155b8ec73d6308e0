// The mask editor's base mask and whole-mask operations, and the labels that name them and the geometry.
#include "calibrantoverlay.h"
#include "imageview.h"
#include "jobinputs.h"
#include "maskops.h"
#include "prompts.h"
#include "ringgeometry.h"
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
    return QString::fromLatin1(raster::operationName(operation).data(),
                               static_cast<qsizetype>(raster::operationName(operation).size()));
}

QString shapeText(const NdArray::Shape &shape)
{
    return shape.size() == 2 ? QStringLiteral("%1 x %2").arg(shape[0]).arg(shape[1]) : QStringLiteral("not 2-D");
}

} // namespace

void WMask::on_addMaskButton_clicked()
{
    const QString path = prompts::openFile(this, QStringLiteral("Add mask"), m_folder,
                                           fileFilter(QStringLiteral("Masks"), QLatin1String()));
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
    const ReadResult<jobinputs::StoredMask> stored = jobinputs::maskFromFile(localPath(path));
    if (stored)
        read = jobinputs::maskForJob(*stored.value, m_itype.toStdString(), m_beamline.toStdString());
    else
        problem = QString::fromStdString(stored.error);
    return addBaseArray(std::move(read), problem, QFileInfo(path).fileName());
}

bool WMask::addBaseArray(std::optional<NdArray> read, QString problem, const QString &name)
{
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
    m_baseName = m_baseName.isEmpty() ? name : m_baseName + QStringLiteral(", ") + name;
    updateLabels();
    schedulePreview();
    commit(QStringLiteral("Add mask %1").arg(name));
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
