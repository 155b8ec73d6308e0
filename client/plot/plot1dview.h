// The pattern plot of a result window, on QCustomPlot: one curve, a title, a crosshair that the
// automatic range ignores, linear or logarithmic axes, a zoom that stays until the user resets it, and a
// context menu with the exports. qcustomplot.h stays out of this header: it is slow to compile.
#pragma once

#include "overlay.h"

#include <optional>
#include <vector>

#include <QPointF>
#include <QWidget>

class QAction;
class QCPGraph;
class QCPItemStraightLine;
class QCPTextElement;
class QCustomPlot;
class QMenu;

namespace ombrix::plot {

class Plot1DView : public QWidget
{
    Q_OBJECT
public:
    explicit Plot1DView(QWidget *parent = nullptr);

    QCustomPlot *customPlot() const { return m_plot; }
    QCPItemStraightLine *vLine() const { return m_vLine; }
    QCPItemStraightLine *hLine() const { return m_hLine; }

    // Replaces the curve; the view fits it unless the user has zoomed or panned since the last reset.
    void setCurve(const std::vector<double> &x, const std::vector<double> &y);
    const std::vector<double> &curveX() const { return m_x; }
    const std::vector<double> &curveY() const { return m_y; }

    // The title is drawn elided in the middle when it is wider than the plot, so that both the file name
    // at its end and the cursor values stay visible; the full text is the plot's tooltip.
    void setTitle(const QString &title);
    QString title() const { return m_fullTitle; }
    QString shownTitle() const;

    void setAxisTitles(const QString &x, const QString &y);

    // Curves drawn besides the pattern, each in its own colour and named in a legend; an empty list removes
    // them. With `hidePattern` only they are shown.
    void setOverlay(const std::vector<Curve> &curves, bool hidePattern);
    int overlayCount() const { return int(m_overlay.size()); }

    void setLogMode(bool logX, bool logY);
    bool logX() const;
    bool logY() const;

    // The axis values at a widget position, or nothing outside the plot's data area.
    std::optional<QPointF> mapToPlot(const QPointF &pos) const;
    // The widget position of axis values.
    QPointF mapFromPlot(const QPointF &values) const;
    void setCrosshair(const QPointF &values);
    QPointF crosshair() const;

    // Fits the axes to the curve and follows new curves again.
    void resetView();
    bool followsData() const { return m_follow; }

    QMenu *contextMenu() const { return m_menu; }
    // Ask for a file name and write the curve as text, or the plot as PNG. False when cancelled or failed.
    bool exportPattern();
    bool exportImage();

protected:
    void resizeEvent(QResizeEvent *event) override;

signals:
    // Every mouse move over the plot, at the widget position of the cursor.
    void mouseMoved(const QPointF &pos);

private:
    void buildMenu();
    void fitToData();
    void replot();
    void elideTitle();
    QString askExportPath(const QString &title, const QString &filter, const QString &suffix);

    QCustomPlot *m_plot;
    QCPGraph *m_graph;
    QCPTextElement *m_title;
    QString m_fullTitle;
    std::vector<QCPGraph *> m_overlay;
    QCPItemStraightLine *m_vLine;
    QCPItemStraightLine *m_hLine;
    std::vector<double> m_x;
    std::vector<double> m_y;
    bool m_follow = true;
    bool m_settingRange = false; // ranges set by the program are no user zoom
    QMenu *m_menu = nullptr;
    QAction *m_logXAction = nullptr;
    QAction *m_logYAction = nullptr;
    QString m_exportFolder;
};

} // namespace ombrix::plot
