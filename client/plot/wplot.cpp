#include "wplot.h"

#include "docklayout.h"
#include "imageview.h"
#include "plot1dview.h"
#include "ratelimitedrelay.h"

#include <exception>

#include <QCloseEvent>
#include <QDockWidget>
#include <QMainWindow>
#include <QSettings>
#include <QVBoxLayout>

using ombrix::kit::ImageView;
using ombrix::kit::RateLimitedRelay;
using ombrix::plot::Plot1DView;

namespace {

constexpr int kMouseMovesPerSecond = 60;
const QString kGeometryKey = QStringLiteral("Geometry");
const QString kDockStateKey = QStringLiteral("dockState");

} // namespace

WPlot::WPlot(const QString &name, QWidget *parent) : QDialog(parent), m_name(name)
{
    setupUI();
    setWindowTitle(QStringLiteral("%1 plot").arg(name));
}

void WPlot::setupUI()
{
    setObjectName(QStringLiteral("WPlot"));
    resize(720, 900);
    // The dock area is a main window living inside the dialog; it is what lets the docks move and float.
    m_area = new QMainWindow(nullptr, Qt::Widget);
    m_area->setObjectName(QStringLiteral("area"));
    m_area->setDockNestingEnabled(true);

    auto makeDock = [this](const QString &title, const QString &objectName, QWidget *content) {
        auto *dock = new QDockWidget(title, m_area);
        dock->setObjectName(objectName);
        // Not closable: the window has no way to bring a closed dock back.
        dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        dock->setWidget(content);
        return dock;
    };
    plot2DView = new ImageView;
    plot2DView->setObjectName(QStringLiteral("plot2DView"));
    plot1DView = new Plot1DView;
    plot1DView->setObjectName(QStringLiteral("plot1DView"));
    m_dock2D = makeDock(QStringLiteral("2D"), QStringLiteral("dock2D"), plot2DView);
    m_dock1D = makeDock(QStringLiteral("1D"), QStringLiteral("dock1D"), plot1DView);
    m_area->addDockWidget(Qt::TopDockWidgetArea, m_dock2D);
    m_area->addDockWidget(Qt::BottomDockWidgetArea, m_dock1D);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);

    m_proxy1D = new RateLimitedRelay(kMouseMovesPerSecond, this);
    connect(plot1DView, &Plot1DView::mouseMoved, m_proxy1D, &RateLimitedRelay::push);
    connect(m_proxy1D, &RateLimitedRelay::relayed, this, &WPlot::mouseMoved1D);
}

void WPlot::plot(const ombrix::Result &result)
{
    if (result.data1d) {
        auto pattern = ombrix::plot::takePattern(*result.data1d);
        if (!pattern)
            return; // a malformed pattern discards the whole result, image included
        m_data = std::move(pattern);
        plot1DView->setCurve(m_data->x, m_data->y);
        m_title = ombrix::plot::patternTitle(result.state);
        plot1DView->setTitle(m_title);
    }
    const ombrix::NdArray *image = ombrix::plot::showableImage(result.image);
    try {
        if (!image || !plot2DView->setImage(*image))
            plot2DView->clear();
    } catch (const std::exception &) {
        // Showing an image is best effort (an image too large for memory, say); the pattern stays.
        plot2DView->clear();
    }
}

void WPlot::mouseMoved1D(const QPointF &pos)
{
    const auto values = plot1DView->mapToPlot(pos);
    if (!values)
        return;
    plot1DView->setCrosshair(*values);
    if (!m_data)
        return;
    if (const auto y = ombrix::plot::valueNear(*m_data, values->x(), plot1DView->logX()))
        plot1DView->setTitle(ombrix::plot::cursorTitle(m_title, values->x(), *y));
}

QString WPlot::settingsGroup() const
{
    return QStringLiteral("WPlot") + m_name;
}

void WPlot::loadSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    const QByteArray geometry = settings.value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QString dockState = settings.value(kDockStateKey, QString()).toString();
    if (!dockState.isEmpty())
        ombrix::plot::restoreDockLayout(*m_area, dockState); // a layout that does not restore is ignored
}

void WPlot::saveSettings() const
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kDockStateKey, ombrix::plot::dockLayoutToJson(*m_area));
}

void WPlot::closeEvent(QCloseEvent *event)
{
    // The window only hides; its contents stay for the next time it is shown.
    event->accept();
    emit sigClosed();
}

void WPlot::reject()
{
    close();
}
