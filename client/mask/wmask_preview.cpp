// The mask editor's preview: the mask of the shown frame drawn over it, and the share of pixels it masks.
#include "maskoverlay.h"
#include "ringworker.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <QLocale>

using namespace ombrix;
using namespace ombrix::mask;

std::optional<NdArray> WMask::makeMaskArray() const
{
    const auto thresholds = getLessMore();
    if (!thresholds)
        return std::nullopt;
    return m_doc.makeMask(*thresholds, scatteringMaps(true));
}

void WMask::schedulePreview()
{
    m_previewTimer.start();
}

void WMask::updatePreview()
{
    const std::optional<NdArray> &frame = m_doc.frame();
    if (!frame) {
        m_overlay->clear();
        ui->maskedLabel->clear();
        return;
    }
    // While the rings' maps are computed the preview waits for them (`ready` asks for it again): a preview of a
    // large frame is itself a pause of the GUI thread, and it would show the rings without their pixels.
    if (m_ringWorker->computing())
        return;
    // A field being typed that holds no whole number yet counts as unticked here; Save and Apply refuse it.
    const auto mask = m_doc.makeMask(m_doc.typedThresholds(), scatteringMaps(false));
    if (!mask)
        return;
    m_overlay->setMask(*mask);
    const raster::MaskedShare counts = raster::maskedShare(*frame, *mask);
    const double share =
        counts.withValue ? 100.0 * static_cast<double>(counts.masked) / static_cast<double>(counts.withValue) : 0;
    const QLocale locale;
    ui->maskedLabel->setText(QStringLiteral("Masked: %1 of %2 pixels (%3 %)")
                                 .arg(locale.toString(static_cast<qulonglong>(counts.masked)),
                                      locale.toString(static_cast<qulonglong>(counts.withValue)),
                                      locale.toString(share, 'f', 1)));
}

void WMask::on_previewCheckbox_toggled(bool checked)
{
    m_overlay->setVisible(checked);
}
