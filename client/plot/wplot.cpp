/*
 * Builds a dialog around an embedded main window with three docks, and routes results, mouse moves
 * and saved choices to the views in them. A result enters through plot(), which hands a valid
 * pattern to recordPattern() for the history and the 1-D view, then shows or clears the image.
 * Mouse moves pass a rate-limiting relay before they move the crosshair and rewrite the title from
 * the pattern kept in m_data. loadSettings() has to run before the first show, because a restored
 * geometry keeps showEvent() from placing the window.
 */
#include "wplot.h"

#include "docklayout.h"
#include "historypanel.h"
#include "imageview.h"
#include "plot1dview.h"
#include "ratelimitedrelay.h"
#include "seriesmodel.h"
#include "waterfallview.h"

#include <exception>

#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

using ombrix::kit::ImageView;
using ombrix::kit::RateLimitedRelay;
using ombrix::plot::Plot1DView;

namespace {

constexpr int kMouseMovesPerSecond = 60;
// saveSettings() writes these keys and loadSettings() reads them back, so a changed string makes
// the window forget what was stored under the old one.
const QString kGeometryKey = QStringLiteral("Geometry");
const QString kDockStateKey = QStringLiteral("dockState");
const QString kViewKey = QStringLiteral("view");
const QString kWaterfallLogKey = QStringLiteral("waterfallLog");
const QString kWaterfallMapKey = QStringLiteral("waterfallColorMap");
const QString kWaterfallAutoLevelsKey = QStringLiteral("waterfallAutoLevels");
const QString kWaterfallMinKey = QStringLiteral("waterfallMinLevel");
const QString kWaterfallMaxKey = QStringLiteral("waterfallMaxLevel");
const QString kWaterfallAxisKey = QStringLiteral("waterfallAxis");
const QString kTimeAxis = QStringLiteral("time");
const QString kFrameAxis = QStringLiteral("frame");

} // namespace

WPlot::WPlot(const QString &name, QWidget *parent) : QDialog(parent), m_name(name)
{
    setupUI();
    setWindowTitle(QStringLiteral("%1 plot").arg(name));
}

// Children left to Qt would be deleted in the base class destructor, after the members, when
// m_history is already gone. Deleting the area takes the docks with the list and the waterfall
// along; the model follows once nothing displays it.
WPlot::~WPlot()
{
    delete m_area;
    delete m_seriesModel;
}

void WPlot::setupUI()
{
    setObjectName(QStringLiteral("WPlot"));
    resize(1040, 900);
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
    // Needs plot1DView, whose axis titles it sets, and creates m_waterfall and m_panel, which the
    // stack and the history dock take below.
    setupHistory();
    m_stack2D = new QStackedWidget;
    m_stack2D->addWidget(plot2DView);
    m_stack2D->addWidget(m_waterfall);
    m_dock2D = makeDock(QStringLiteral("2D"), QStringLiteral("dock2D"), m_stack2D);
    m_dock1D = makeDock(QStringLiteral("1D"), QStringLiteral("dock1D"), plot1DView);
    m_dockHistory = makeDock(QStringLiteral("History"), QStringLiteral("dockHistory"), m_panel);
    m_area->addDockWidget(Qt::TopDockWidgetArea, m_dock2D);
    m_area->addDockWidget(Qt::BottomDockWidgetArea, m_dock1D);
    // The history runs the full height at the right, beside the image and the pattern.
    m_area->setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    m_area->setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    m_area->addDockWidget(Qt::RightDockWidgetArea, m_dockHistory);
    m_area->resizeDocks({m_dockHistory}, {340}, Qt::Horizontal);

    m_linkLabel = new QLabel(QStringLiteral("The link to the server is lost: what is shown is the last result "
                                            "received, not live."));
    m_linkLabel->setObjectName(QStringLiteral("linkLabel"));
    m_linkLabel->setAccessibleName(QStringLiteral("Link state"));
    m_linkLabel->setTextFormat(Qt::PlainText);
    m_linkLabel->setWordWrap(true);
    m_linkLabel->setMargin(4);
    m_linkLabel->setStyleSheet(QStringLiteral("background: #fff3b0; color: black;"));
    m_linkLabel->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_linkLabel);
    layout->addWidget(m_area, 1);

    m_proxy1D = new RateLimitedRelay(kMouseMovesPerSecond, this);
    connect(plot1DView, &Plot1DView::mouseMoved, m_proxy1D, &RateLimitedRelay::push);
    connect(m_proxy1D, &RateLimitedRelay::relayed, this, &WPlot::mouseMoved1D);
}

void WPlot::plot(const ombrix::Result &result)
{
    // An arriving result shows that the link works, even if its pattern is then refused.
    m_linkLabel->hide();
    // A result without a pattern leaves the curve, the title and the history as they are and
    // changes the image alone.
    if (result.data1d) {
        auto pattern = ombrix::plot::takePattern(*result.data1d);
        if (!pattern)
            return; // a malformed pattern discards the whole result, image included
        recordPattern(*pattern, result);
    }
    // A missing image clears the view, so that one from an earlier result does not stand beside a
    // newer pattern.
    const ombrix::NdArray *image = ombrix::plot::showableImage(result.image);
    try {
        if (!image || !plot2DView->setImage(*image))
            plot2DView->clear();
    } catch (const std::exception &) {
        // Showing an image is best effort (an image too large for memory, say); the pattern stays.
        plot2DView->clear();
    }
}

void WPlot::setLinkUp(bool up)
{
    // Until a first pattern has been accepted there is no old curve on display to warn about, so
    // the note stays hidden.
    m_linkLabel->setVisible(!up && m_data.has_value());
}

bool WPlot::linkLostShown() const
{
    // isVisible() would be false whenever the window itself is hidden; isHidden() tells the
    // label's own state.
    return !m_linkLabel->isHidden();
}

void WPlot::mouseMoved1D(const QPointF &pos)
{
    const auto values = plot1DView->mapToPlot(pos);
    if (!values)
        return;
    plot1DView->setCrosshair(*values);
    if (!m_data)
        return;
    // The readout is built from m_title, which stays unchanged, so successive moves replace the
    // value instead of adding to it.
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
    // m_placed becomes true only if the geometry really restores; otherwise the first show still
    // places the window.
    if (!geometry.isEmpty())
        m_placed = restoreGeometry(geometry);
    const QString dockState = settings.value(kDockStateKey, QString()).toString();
    if (!dockState.isEmpty())
        ombrix::plot::restoreDockLayout(*m_area, dockState); // a layout that does not restore is ignored
    // The view is stored by its text, so reordering the entries is harmless, but renaming one
    // drops the saved choice: findText() then gives -1 and the current view stays.
    const int view = m_panel->viewCombo->findText(settings.value(kViewKey).toString());
    if (view >= 0)
        m_panel->viewCombo->setCurrentIndex(view);
    // Without a choice of its own, the waterfall colours as the pattern's y axis is drawn (log for SAXS).
    m_waterfall->setLogScale(settings.value(kWaterfallLogKey, plot1DView->logY()).toBool());
    const QString map = settings.value(kWaterfallMapKey).toString();
    for (ombrix::kit::ColorMap choice : ombrix::kit::kColorMaps)
        if (ombrix::kit::colorMapName(choice) == map)
            m_waterfall->setColorMap(choice);
    m_waterfall->setRowAxis(settings.value(kWaterfallAxisKey).toString() == kTimeAxis
                                ? ombrix::plot::WaterfallView::RowAxis::Time
                                : ombrix::plot::WaterfallView::RowAxis::Frames);
    // Fixed levels come back when automatic levels were stored as off and both numbers can be
    // read; with either one missing the levels are left as they are.
    bool minRead = false, maxRead = false;
    const double min = settings.value(kWaterfallMinKey).toDouble(&minRead);
    const double max = settings.value(kWaterfallMaxKey).toDouble(&maxRead);
    if (!settings.value(kWaterfallAutoLevelsKey, true).toBool() && minRead && maxRead)
        m_waterfall->setLevels(min, max);
}

void WPlot::saveSettings() const
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kDockStateKey, ombrix::plot::dockLayoutToJson(*m_area));
    settings.setValue(kViewKey, m_panel->viewCombo->currentText());
    settings.setValue(kWaterfallLogKey, m_waterfall->logScale());
    settings.setValue(kWaterfallMapKey, ombrix::kit::colorMapName(m_waterfall->colorMap()));
    settings.setValue(kWaterfallAxisKey,
                      m_waterfall->rowAxis() == ombrix::plot::WaterfallView::RowAxis::Time ? kTimeAxis : kFrameAxis);
    settings.setValue(kWaterfallAutoLevelsKey, m_waterfall->autoLevels());
    // Automatic levels follow the series, so they are not stored, and numbers from an earlier
    // fixed choice are removed.
    if (m_waterfall->autoLevels()) {
        settings.remove(kWaterfallMinKey);
        settings.remove(kWaterfallMaxKey);
    } else {
        settings.setValue(kWaterfallMinKey, m_waterfall->levels().first);
        settings.setValue(kWaterfallMaxKey, m_waterfall->levels().second);
    }
}

void WPlot::closeEvent(QCloseEvent *event)
{
    // The window only hides; its contents stay for the next time it is shown.
    event->accept();
    emit sigClosed();
}

void WPlot::showEvent(QShowEvent *event)
{
    // m_placed makes this happen once, so a window the user has moved stays there when shown
    // again. While the parent is not visible the flag stays false and the next show tries again.
    if (!m_placed && parentWidget() && parentWidget()->isVisible()) {
        m_placed = true;
        const QScreen *screen = parentWidget()->screen();
        // The WAXS window first, the SAXS window a little further down, so that both title bars show.
        const int index = m_name == QLatin1String("SAXS") ? 1 : 0;
        move(ombrix::plot::placeBeside(parentWidget()->frameGeometry(), frameGeometry().size(),
                                       screen ? screen->availableGeometry() : QRect(), index));
    }
    QDialog::showEvent(event);
}

void WPlot::reject()
{
    // close() leads through closeEvent(), which emits sigClosed; hiding the dialog directly would
    // skip that signal.
    close();
}
