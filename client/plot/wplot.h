// The window that shows the newest result of one job kind: the pattern with a crosshair and the image,
// in two docks whose layout is remembered.
#pragma once

#include "plotdata.h"
#include "result.h"

#include <optional>

#include <QDialog>
#include <QString>

class QDockWidget;
class QMainWindow;

namespace ombrix::kit {
class ImageView;
class RateLimitedRelay;
} // namespace ombrix::kit

namespace ombrix::plot {
class Plot1DView;
}

class WPlot : public QDialog
{
    Q_OBJECT
public:
    // `name` is "WAXS" or "SAXS": the window title and the settings group "WPlot<name>" come from it.
    explicit WPlot(const QString &name, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    // The title of the last accepted pattern, and that pattern (its y after the positive-value
    // replacement); empty and none until the first one.
    QString title() const { return m_title; }
    const std::optional<ombrix::plot::Pattern> &data() const { return m_data; }
    QMainWindow *area() const { return m_area; }
    ombrix::kit::RateLimitedRelay *proxy1D() const { return m_proxy1D; }

    void loadSettings();
    void saveSettings() const;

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
    // Escape hides the window like its close button does, so that the main window hears of it.
    void reject() override;

private:
    void setupUI();
    QString settingsGroup() const;

    QString m_name;
    QString m_title;
    std::optional<ombrix::plot::Pattern> m_data;
    QMainWindow *m_area = nullptr;
    QDockWidget *m_dock2D = nullptr;
    QDockWidget *m_dock1D = nullptr;
    ombrix::kit::RateLimitedRelay *m_proxy1D = nullptr;
};
