// The window that shows the newest result of one job kind: the pattern with a crosshair and the image,
// in two docks whose layout is remembered, and the run's history in a third: the patterns received since
// the client started, shown as a list, a waterfall or pinned patterns overlaid.
#pragma once

#include "history.h"
#include "overlay.h"
#include "plotdata.h"
#include "result.h"

#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

class QDockWidget;
class QLabel;
class QMainWindow;
class QStackedWidget;

namespace ombrix::kit {
class ImageView;
class RateLimitedRelay;
} // namespace ombrix::kit

namespace ombrix::plot {
class HistoryPanel;
class Plot1DView;
class SeriesModel;
class WaterfallView;
} // namespace ombrix::plot

class WPlot : public QDialog
{
    Q_OBJECT
public:
    // `name` is "WAXS" or "SAXS": the window title and the settings group "WPlot<name>" come from it.
    explicit WPlot(const QString &name, QWidget *parent = nullptr);
    // The views of the history go first: they read it until they are gone.
    ~WPlot() override;

    QString name() const { return m_name; }
    // The title of the last accepted pattern, and that pattern (its y after the positive-value
    // replacement); empty and none until the first one.
    QString title() const { return m_title; }
    const std::optional<ombrix::plot::Pattern> &data() const { return m_data; }
    QMainWindow *area() const { return m_area; }
    ombrix::kit::RateLimitedRelay *proxy1D() const { return m_proxy1D; }

    void loadSettings();
    void saveSettings() const;

    // A job request of this window's kind as sent: its "units" name the radial axis, a request that starts
    // the job ("run" 1) opens a new series labelled with its "path", its "poni" file adds the radial value
    // and χ to the image readout, and its "maskFile" can be shown over the image.
    void jobStarted(const ombrix::Json &params);
    void setHistoryBudget(std::size_t bytes);
    // Whether the link to the server is up. While it is down the window says that what it shows is not
    // live; the next result, or the link coming back, takes the note away.
    void setLinkUp(bool up);
    bool linkLostShown() const;
    const ombrix::plot::History &history() const { return m_history; }
    ombrix::plot::SeriesModel *seriesModel() const { return m_seriesModel; }
    ombrix::plot::WaterfallView *waterfall() const { return m_waterfall; }
    ombrix::plot::HistoryPanel *historyPanel() const { return m_panel; }
    // The row of the shown series whose pattern the 1-D view shows (-1: none), and the pinned patterns.
    int shownRow() const { return m_shownRow; }
    const std::vector<ombrix::plot::Curve> &pins() const { return m_pins; }
    void pinShown();
    // Writes the shown series to `path`; an empty text, or the reason it failed.
    QString exportSeriesTable(const QString &path) const;
    QString exportSeriesNexus(const QString &path) const;
    QString exportWaterfallPng(const QString &path) const;

    ombrix::kit::ImageView *plot2DView = nullptr;
    ombrix::plot::Plot1DView *plot1DView = nullptr;

public slots:
    void plot(const ombrix::Result &result);
    // The relayed mouse position over the pattern plot, in the plot widget's coordinates.
    void mouseMoved1D(const QPointF &pos);

signals:
    void sigClosed();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Without a remembered geometry, the first show places the window beside its parent.
    void showEvent(QShowEvent *event) override;
    // Escape hides the window like its close button does, so that the main window hears of it.
    void reject() override;

private:
    void setupUI();
    void setupHistory();
    QString settingsGroup() const;
    void recordPattern(const ombrix::plot::Pattern &pattern, const ombrix::Result &result);
    void showRow(int row);
    void selectRow(int row);
    void showView(int view);
    void refreshSeriesCombo();
    void refreshOverlay();
    void refreshNote();
    void askExport(int what);
    void showJobGeometry(const QString &poniPath);
    QString radialTitle() const;

    QString m_name;
    QString m_title;
    QLabel *m_linkLabel = nullptr;
    bool m_placed = false;
    std::optional<ombrix::plot::Pattern> m_data;
    QMainWindow *m_area = nullptr;
    QDockWidget *m_dock2D = nullptr;
    QDockWidget *m_dock1D = nullptr;
    ombrix::kit::RateLimitedRelay *m_proxy1D = nullptr;

    ombrix::plot::History m_history;
    ombrix::plot::SeriesModel *m_seriesModel = nullptr;
    ombrix::plot::WaterfallView *m_waterfall = nullptr;
    ombrix::plot::HistoryPanel *m_panel = nullptr;
    QStackedWidget *m_stack2D = nullptr; // the image, or the waterfall in its view
    QDockWidget *m_dockHistory = nullptr;
    int m_shownRow = -1;
    bool m_followNewest = true; // the newest pattern of the series is shown as it arrives
    bool m_followSeries = true; // the newest series is shown as it opens
    bool m_recording = false;   // a result is being taken, not a row picked
    std::vector<ombrix::plot::Curve> m_pins;
    QString m_units;
    QString m_exportFolder;
};
