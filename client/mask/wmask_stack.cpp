// The mask editor's frames: the errors of opening them, and HDF5 stacks, one frame of a detector's stack shown at
// a time (the "Frame" field), and the detector's own pixel mask taken as a base mask.
#include "h5stack.h"
#include "prompts.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <algorithm>
#include <climits>

#include <QSignalBlocker>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask::editor;

void WMask::imageError(const QString &reason)
{
    prompts::message(this, Icon::Critical, QStringLiteral("Image error"),
                     QStringLiteral("Could not open image: ") + reason);
}

mask::Orientation WMask::orientation() const
{
    return {m_beamline.toStdString(), m_itype.toStdString()};
}

void WMask::openStack(const QString &address)
{
    if (const auto error = m_doc.openStack(localPath(address), orientation())) {
        imageError(QString::fromStdString(*error));
        return;
    }
    showOpenedFrame();
}

void WMask::showStackControls()
{
    const QSignalBlocker quiet(ui->frameSpin);
    const auto &stack = m_doc.stack();
    ui->frameSpin->setEnabled(stack != nullptr);
    ui->detectorMaskButton->setEnabled(m_doc.hasDetectorMask());
    if (!stack)
        return;
    ui->frameSpin->setRange(0, static_cast<int>(std::min<std::size_t>(stack->frameCount() - 1, INT_MAX)));
    ui->frameSpin->setValue(m_doc.stackFrame());
}

bool WMask::showStackFrame(int index)
{
    if (const auto error = m_doc.showStackFrame(static_cast<std::size_t>(std::max(index, 0)), orientation())) {
        imageError(QString::fromStdString(*error));
        showStackControls(); // the field goes back to the frame shown
        return false;
    }
    showOpenedFrame();
    return true;
}

bool WMask::addDetectorMask()
{
    if (!m_doc.hasDetectorMask() || !m_doc.frame()) {
        prompts::message(this, Icon::Critical, kErrorTitle, QStringLiteral("The open frame has no detector mask."));
        return false;
    }
    return addedToBase(m_doc.addDetectorMask(orientation()), QStringLiteral("detector mask"));
}

void WMask::on_frameSpin_valueChanged(int index)
{
    showStackFrame(index);
}

void WMask::on_detectorMaskButton_clicked()
{
    addDetectorMask();
}
