// The mask editor's HDF5 stacks: one frame of a detector's stack shown at a time (the "Frame" field), and the
// detector's own pixel mask taken as a base mask.
#include "beamfix.h"
#include "h5stack.h"
#include "jobinputs.h"
#include "prompts.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <QFile>
#include <QSignalBlocker>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask::editor;

namespace {

void imageError(QWidget *parent, const QString &reason)
{
    prompts::message(parent, Icon::Critical, QStringLiteral("Image error"),
                     QStringLiteral("Could not open image: ") + reason);
}

} // namespace

void WMask::openStack(const QString &address)
{
    const auto parts = framekit::parseStackAddress(localPath(address));
    if (!parts) {
        imageError(this, QStringLiteral("the address of a frame is written FILE::/path[N]"));
        return;
    }
    auto opened = framekit::FrameStack::open(localPath(address));
    if (const auto *error = std::get_if<std::string>(&opened)) {
        imageError(this, QString::fromStdString(*error));
        return;
    }
    auto stack = std::make_shared<const framekit::FrameStack>(std::move(std::get<framekit::FrameStack>(opened)));
    const std::size_t index = parts->frame.value_or(0);
    if (index >= stack->frameCount()) {
        imageError(this, stack->frameCount() == 0
                             ? QStringLiteral("the stack holds no frame yet")
                             : QStringLiteral("the stack holds frames 0 to %1").arg(stack->frameCount() - 1));
        return;
    }
    const auto previous = m_doc.stack();
    const std::string previousPath = m_doc.stackPath();
    const int previousFrame = m_doc.stackFrame();
    m_doc.setStack(std::move(stack), parts->dataset.empty() ? parts->file : parts->file + "::" + parts->dataset);
    showStackControls(-1);
    if (!showStackFrame(static_cast<int>(index))) {
        m_doc.setStack(previous, previousPath);
        m_doc.setStackFrame(previousFrame);
        showStackControls(previousFrame);
    }
}

void WMask::forgetStack()
{
    m_doc.setStack(nullptr, {});
    showStackControls(-1);
}

void WMask::showStackControls(int index)
{
    const QSignalBlocker quiet(ui->frameSpin);
    const auto &stack = m_doc.stack();
    ui->frameSpin->setEnabled(stack != nullptr);
    ui->detectorMaskButton->setEnabled(stack && !stack->pixelMask().isEmpty());
    if (!stack)
        return;
    ui->frameSpin->setRange(0, static_cast<int>(std::min<std::size_t>(stack->frameCount() - 1, INT_MAX)));
    if (index >= 0)
        ui->frameSpin->setValue(index);
}

bool WMask::showStackFrame(int index)
{
    const auto &stack = m_doc.stack();
    if (!stack || index < 0 || static_cast<std::size_t>(index) >= stack->frameCount())
        return false;
    auto frame = stack->frame(static_cast<std::size_t>(index));
    if (const auto *error = std::get_if<std::string>(&frame)) {
        imageError(this, QString::fromStdString(*error));
        return false;
    }
    if (ui->frameSpin->value() != index) {
        const QSignalBlocker quiet(ui->frameSpin);
        ui->frameSpin->setValue(index);
    }
    m_doc.setStackFrame(index);
    setData(beamfix::correctImage(m_beamline.toStdString(), m_itype.toStdString(), std::get<NdArray>(frame)),
            QStringLiteral("%1 [%2]").arg(QFile::decodeName(m_doc.stackPath().c_str())).arg(index));
    return true;
}

bool WMask::addDetectorMask()
{
    const auto &stack = m_doc.stack();
    if (!stack || stack->pixelMask().isEmpty() || !m_doc.frame()) {
        prompts::message(this, Icon::Critical, kErrorTitle, QStringLiteral("The open frame has no detector mask."));
        return false;
    }
    // The detector writes its pixel mask as it writes frames: turned like an image mask.
    const NdArray mask = jobinputs::maskForJob(jobinputs::StoredMask{stack->pixelMask(), false}, m_itype.toStdString(),
                                               m_beamline.toStdString());
    return addBaseArray(mask, {}, QStringLiteral("detector mask"));
}

void WMask::on_frameSpin_valueChanged(int index)
{
    showStackFrame(index);
}

void WMask::on_detectorMaskButton_clicked()
{
    addDetectorMask();
}
