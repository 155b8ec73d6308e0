// What the plot window takes from a job request as it is sent: the unit of the radial axis, the start of a
// new series, the geometry behind the image readout and the mask drawn over the image.
#include "imageview.h"
#include "payload.h"
#include "pixelreadout.h"
#include "plot1dview.h"
#include "requestkeys.h"
#include "wplot.h"

#include <QFile>

namespace requestKey = ombrix::request::key;

namespace {

// A PONI file is a few lines; anything much larger is not one.
constexpr qint64 kMaxPoniBytes = 1 << 20;

std::string textMember(const ombrix::Json &params, const char *key)
{
    const auto it = params.find(key);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

void WPlot::jobStarted(const ombrix::Json &params)
{
    if (!params.is_object())
        return;
    if (const auto units = params.find(requestKey::units); units != params.end() && units->is_string()) {
        m_units = QString::fromStdString(units->get<std::string>());
        plot1DView->setAxisTitles(radialTitle(), QStringLiteral("I"));
    }
    const auto run = params.find(requestKey::run);
    if (run != params.end() && run->is_number() && run->get<double>() == 1) {
        m_history.startSeries(textMember(params, requestKey::path));
        m_followSeries = true;
    }
    showJobGeometry(QString::fromStdString(textMember(params, requestKey::poni)));
    const std::string mask = textMember(params, requestKey::maskFile);
    const std::optional<ombrix::NdArray> array =
        mask.empty()
            ? std::nullopt
            : ombrix::payload::readMask(mask, m_name.toLower().toStdString(), textMember(params, requestKey::beamline));
    plot2DView->setMaskOverlay(array ? *array : ombrix::NdArray());
}

void WPlot::showJobGeometry(const QString &poniPath)
{
    plot2DView->setReadoutExtra(nullptr);
    QFile file(poniPath);
    if (poniPath.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxPoniBytes)
        return; // without a readable geometry the readout gives pixels and values only
    const QByteArray text = file.readAll();
    auto readout = ombrix::plot::PixelReadout::fromPoni(std::string_view(text.constData(), std::size_t(text.size())),
                                                        m_units.toStdString());
    if (auto *geometry = std::get_if<ombrix::plot::PixelReadout>(&readout))
        plot2DView->setReadoutExtra([geometry = *geometry](std::size_t row, std::size_t col) {
            return QString::fromStdString(geometry.describe(row, col));
        });
}
