/*
 * Draws one pattern and any overlaid curves, and keeps the axes fitted to them until the user
 * drags or zooms. Two flags carry that rule: m_follow says whether new data refits the axes, and
 * m_settingRange marks range changes made by the code itself, so that the axis signals don't
 * mistake them for the user's. Setters change the plot items, refit when following, and end in a
 * queued replot. The pattern's values and the full title are also kept outside the plot, where the
 * text export and the eliding read them.
 */
#include "plot1dview.h"

#include "prompts.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QSaveFile>
#include <QTextStream>
#include <QVBoxLayout>
#include <qcustomplot.h>

namespace ombrix::plot {

namespace {

const QColor kCurveColor(0, 160, 0);
const QColor kCrosshairColor(120, 120, 120);

// A straight line item runs endlessly through its two points. For a vertical line both points
// share an x in axis values, while their y is a fraction of the axis rect; a horizontal line swaps
// the roles. The plot owns the item.
QCPItemStraightLine *makeLine(QCustomPlot *plot, bool vertical)
{
    auto *line = new QCPItemStraightLine(plot);
    line->setPen(QPen(kCrosshairColor, 1, Qt::DashLine));
    line->setSelectable(false);
    line->setVisible(false); // until the mouse first moves over the plot
    // The position along the line is a fraction of the axis rect, valid on logarithmic axes too.
    for (QCPItemPosition *end : {line->point1, line->point2}) {
        end->setTypeX(vertical ? QCPItemPosition::ptPlotCoords : QCPItemPosition::ptAxisRectRatio);
        end->setTypeY(vertical ? QCPItemPosition::ptAxisRectRatio : QCPItemPosition::ptPlotCoords);
    }
    return line;
}

// Logarithmic ticks on every decade of the range, with the 2 and 5 between them when the range spans
// less than two decades, so that a short SAXS q range still shows several labelled ticks.
class DecadeTicker : public QCPAxisTicker
{
protected:
    // The range is widened to whole decades; QCustomPlot trims the ticks that fall outside it. For
    // 0.1 to 5 the ratio is 50, less than two decades, so the ticks are 0.1, 0.2, 0.5, 1, 2, 5 and
    // on up to 50, of which those up to 5 show.
    QVector<double> createTickVector(double, const QCPRange &range) override
    {
        QVector<double> ticks;
        // The logarithms below need positive bounds; an empty, reversed or NaN range gives no
        // ticks.
        if (!(range.lower > 0) || !(range.upper > range.lower))
            return ticks;
        const int first = int(std::floor(std::log10(range.lower)));
        const int last = int(std::ceil(std::log10(range.upper)));
        const bool between = std::log10(range.upper / range.lower) < 2;
        // The size limit bounds the work on an extremely wide range.
        for (int decade = first; decade <= last && ticks.size() < 1000; ++decade) {
            const double base = std::pow(10.0, decade);
            ticks << base;
            if (between)
                ticks << 2 * base << 5 * base;
        }
        return ticks;
    }
    QVector<double> createSubTickVector(int, const QVector<double> &ticks) override
    {
        QVector<double> subTicks;
        // Subticks grow from whole decades only: 0.1 yields 0.2 to 0.9. The labelled 2 and 5 ticks
        // are passed over, since their multiples would fall outside the usual pattern. The
        // tolerance absorbs the rounding of log10.
        for (double tick : ticks)
            if (std::abs(std::log10(tick) - std::round(std::log10(tick))) < 1e-9)
                for (int k = 2; k <= 9; ++k)
                    subTicks << k * tick;
        return subTicks;
    }
};

// Changing the scale type can itself change the range, because QCustomPlot moves a range that a
// logarithmic axis cannot show. Callers therefore set m_settingRange around this.
void setAxisScale(QCPAxis *axis, bool log)
{
    if (log) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<DecadeTicker>::create());
        axis->setNumberFormat(QStringLiteral("g"));
    } else {
        axis->setScaleType(QCPAxis::stLinear);
        axis->setTicker(QSharedPointer<QCPAxisTicker>::create());
        axis->setNumberFormat(QStringLiteral("g"));
    }
}

} // namespace

Plot1DView::Plot1DView(QWidget *parent) : QWidget(parent), m_plot(new QCustomPlot(this))
{
    m_plot->setObjectName(QStringLiteral("patternPlot"));
    m_plot->setAccessibleName(QStringLiteral("Pattern"));
    // Without tracking, moves would arrive only while a button is held, and the crosshair could
    // not follow a free cursor.
    m_plot->setMouseTracking(true);
    m_plot->setFocusPolicy(Qt::StrongFocus);
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->setContextMenuPolicy(Qt::CustomContextMenu);

    // The new top row pushes the axis rect down to row 1 and leaves cell (0, 0) free for the
    // title.
    m_plot->plotLayout()->insertRow(0);
    m_title = new QCPTextElement(m_plot, QString(), QFont(font().family(), font().pointSize() + 1, QFont::Bold));
    m_plot->plotLayout()->addElement(0, 0, m_title);

    m_graph = m_plot->addGraph();
    m_graph->setPen(QPen(kCurveColor, 1.5));
    m_graph->setAntialiased(true);
    m_graph->removeFromLegend(); // the legend names the overlaid curves only
    m_vLine = makeLine(m_plot, true);
    m_hLine = makeLine(m_plot, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_plot);

    buildMenu();

    connect(m_plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        emit mouseMoved(event->position());
#else
        emit mouseMoved(event->localPos());
#endif
    });
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *event) {
        if (event->button() == Qt::LeftButton)
            resetView();
    });
    // A range change that the code did not announce comes from a drag or the wheel, and ends the
    // following of new data until resetView().
    auto userRange = [this] {
        if (!m_settingRange)
            m_follow = false;
    };
    connect(m_plot->xAxis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this, userRange);
    connect(m_plot->yAxis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this, userRange);
    connect(m_plot, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_menu->popup(m_plot->mapToGlobal(pos)); });
}

void Plot1DView::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->addAction(QStringLiteral("Reset view"), this, &Plot1DView::resetView)
        ->setObjectName(QStringLiteral("resetViewAction"));
    m_logXAction = m_menu->addAction(QStringLiteral("Logarithmic x axis"));
    m_logXAction->setObjectName(QStringLiteral("logXAction"));
    m_logXAction->setCheckable(true);
    m_logYAction = m_menu->addAction(QStringLiteral("Logarithmic y axis"));
    m_logYAction->setObjectName(QStringLiteral("logYAction"));
    m_logYAction->setCheckable(true);
    // triggered fires on a user's click but not on setChecked(), so setLogMode() can update the
    // check marks without calling itself again. Each handler reads the other axis's mode from the
    // axis, which leaves it unchanged.
    connect(m_logXAction, &QAction::triggered, this, [this](bool on) { setLogMode(on, logY()); });
    connect(m_logYAction, &QAction::triggered, this, [this](bool on) { setLogMode(logX(), on); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Export pattern..."), this, &Plot1DView::exportPattern)
        ->setObjectName(QStringLiteral("exportPatternAction"));
    m_menu->addAction(QStringLiteral("Export plot as PNG..."), this, &Plot1DView::exportImage)
        ->setObjectName(QStringLiteral("exportPlotAction"));
}

// x and y must be of equal length: exportPattern() walks both by the index of x. The graph gets
// its own copy, which QCustomPlot sorts by x; m_x and m_y keep the order given.
void Plot1DView::setCurve(const std::vector<double> &x, const std::vector<double> &y)
{
    m_x = x;
    m_y = y;
    m_graph->setData(QVector<double>(x.begin(), x.end()), QVector<double>(y.begin(), y.end()));
    if (m_follow)
        fitToData();
    replot();
}

void Plot1DView::setTitle(const QString &title)
{
    m_fullTitle = title;
    m_plot->setToolTip(title);
    elideTitle();
    replot();
}

QString Plot1DView::shownTitle() const
{
    return m_title->text();
}

void Plot1DView::elideTitle()
{
    // The 16 pixels leave room at the sides, and the floor of 40 keeps the width usable before the
    // widget has a real size.
    const int width = std::max(40, m_plot->width() - 16);
    m_title->setText(QFontMetrics(m_title->font()).elidedText(m_fullTitle, Qt::ElideMiddle, width));
}

void Plot1DView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The cut depends on the width and starts again from the full title, so widening the window
    // brings the hidden middle back.
    elideTitle();
}

void Plot1DView::setAxisTitles(const QString &x, const QString &y)
{
    m_plot->xAxis->setLabel(x);
    m_plot->yAxis->setLabel(y);
    replot();
}

void Plot1DView::setOverlay(const std::vector<Curve> &curves, bool hidePattern)
{
    // Colours that stay apart for colour-blind readers (Okabe and Ito), none of them the pattern's green.
    static const QColor kColours[] = {QColor(0, 114, 178), QColor(213, 94, 0),   QColor(204, 121, 167),
                                      QColor(230, 159, 0), QColor(86, 180, 233), QColor(0, 0, 0)};
    // removeGraph() deletes the graph and its legend entry, so the pointers in m_overlay are
    // dangling until the list is cleared.
    for (QCPGraph *graph : m_overlay)
        m_plot->removeGraph(graph);
    m_overlay.clear();
    for (std::size_t k = 0; k < curves.size(); ++k) {
        QCPGraph *graph = m_plot->addGraph();
        // The colours repeat after six curves: the seventh is drawn like the first.
        graph->setPen(QPen(kColours[k % std::size(kColours)], 1.5));
        graph->setName(QString::fromStdString(curves[k].name));
        graph->setData(QVector<double>(curves[k].x.begin(), curves[k].x.end()),
                       QVector<double>(curves[k].y.begin(), curves[k].y.end()));
        m_overlay.push_back(graph);
    }
    // An empty overlay shows the pattern even when hiding was asked for, so the plot is not left
    // blank.
    m_graph->setVisible(!hidePattern || curves.empty());
    m_plot->legend->setVisible(!m_overlay.empty());
    if (m_follow)
        fitToData();
    replot();
}

void Plot1DView::setLogMode(bool logX, bool logY)
{
    // The flag must cover both axis changes; otherwise switching the scale would count as a zoom
    // and stop the following.
    m_settingRange = true;
    setAxisScale(m_plot->xAxis, logX);
    setAxisScale(m_plot->yAxis, logY);
    m_settingRange = false;
    m_logXAction->setChecked(logX);
    m_logYAction->setChecked(logY);
    if (m_follow)
        fitToData();
    replot();
}

bool Plot1DView::logX() const
{
    return m_plot->xAxis->scaleType() == QCPAxis::stLogarithmic;
}

bool Plot1DView::logY() const
{
    return m_plot->yAxis->scaleType() == QCPAxis::stLogarithmic;
}

// The position is in the plot widget's coordinates, as mouseMoved delivers it.
std::optional<QPointF> Plot1DView::mapToPlot(const QPointF &pos) const
{
    const QRect area = m_plot->axisRect()->rect();
    if (!QRectF(area).contains(pos))
        return std::nullopt;
    return QPointF(m_plot->xAxis->pixelToCoord(pos.x()), m_plot->yAxis->pixelToCoord(pos.y()));
}

QPointF Plot1DView::mapFromPlot(const QPointF &values) const
{
    return {m_plot->xAxis->coordToPixel(values.x()), m_plot->yAxis->coordToPixel(values.y())};
}

void Plot1DView::setCrosshair(const QPointF &values)
{
    // 0 and 1 are the opposite edges of the axis rect; only the other coordinate is an axis value.
    m_vLine->point1->setCoords(values.x(), 0);
    m_vLine->point2->setCoords(values.x(), 1);
    m_hLine->point1->setCoords(0, values.y());
    m_hLine->point2->setCoords(1, values.y());
    m_vLine->setVisible(true);
    m_hLine->setVisible(true);
    replot();
}

QPointF Plot1DView::crosshair() const
{
    return {m_vLine->point1->coords().x(), m_hLine->point1->coords().y()};
}

// Following is switched on before the fit, so curves set later refit the axes too.
void Plot1DView::resetView()
{
    m_follow = true;
    fitToData();
    replot();
}

void Plot1DView::fitToData()
{
    // With nothing to fit, the current range stays.
    if (m_x.empty() && m_overlay.empty())
        return;
    m_settingRange = true;
    // Only plottables take part: the crosshair lines never widen the range.
    if (m_overlay.empty())
        m_graph->rescaleAxes();
    else
        m_plot->rescaleAxes(true);
    m_settingRange = false;
}

void Plot1DView::replot()
{
    // Queued replots are merged, so several setters called in a row, or a burst of mouse moves,
    // cost one drawing.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Returns an empty path when the user cancels, which also leaves the remembered folder alone. A
// name without a suffix gets the given one: "run7" becomes "run7.txt", while "run7.dat" stays.
QString Plot1DView::askExportPath(const QString &title, const QString &filter, const QString &suffix)
{
    if (m_exportFolder.isEmpty())
        m_exportFolder = QDir::homePath();
    QString path = prompts::saveFile(this, title, m_exportFolder, filter);
    if (path.isEmpty())
        return path;
    if (QFileInfo(path).suffix().isEmpty())
        path += suffix;
    m_exportFolder = QFileInfo(path).absolutePath();
    return path;
}

// Writes the pattern as set, not the overlay or the zoomed section: two "#" header lines, then one
// "x y" pair per line with up to ten significant digits.
bool Plot1DView::exportPattern()
{
    const QString path =
        askExportPath(QStringLiteral("Export pattern"), QStringLiteral("Text files (*.txt *.dat);;All files (*)"),
                      QStringLiteral(".txt"));
    if (path.isEmpty())
        return false;
    // The data goes to a temporary file that replaces the target at commit(), so a failed export
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QTextStream out(&file);
        QString heading = title();
        // A line break in the title would carry its rest out of the "#" line and into the data.
        heading.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        out << "# " << heading << "\n# x y\n";
        for (std::size_t k = 0; k < m_x.size(); ++k)
            out << QString::number(m_x[k], 'g', 10) << ' ' << QString::number(m_y[k], 'g', 10) << '\n';
        // The stream buffers its text, which has to reach the file before commit().
        out.flush();
        if (file.commit())
            return true;
    }
    prompts::message(this, prompts::Icon::Critical, QStringLiteral("Export error"),
                     QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return false;
}

bool Plot1DView::exportImage()
{
    const QString path =
        askExportPath(QStringLiteral("Export plot"), QStringLiteral("PNG images (*.png)"), QStringLiteral(".png"));
    if (path.isEmpty())
        return false;
    // Without a size argument the image takes the plot's current size, and it shows the present
    // zoom, overlay and crosshair.
    if (m_plot->savePng(path))
        return true;
    prompts::message(this, prompts::Icon::Critical, QStringLiteral("Export error"),
                     QStringLiteral("Could not write %1").arg(QDir::toNativeSeparators(path)));
    return false;
}

} // namespace ombrix::plot
