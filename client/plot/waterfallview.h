// The waterfall: every pattern of one series as a row of colour, the radial axis across, the frames down
// in the order received. Only the rows on screen are coloured, each once, so a long series costs a row per
// result and no more memory than the window's size; the rows shown follow the newest until the user
// scrolls away, and come back to it at the bottom.
#pragma once

#include "colormap.h"

#include <optional>
#include <vector>

#include <QImage>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollBar;

namespace ombrix::plot {

class SeriesModel;

class WaterfallView : public QWidget
{
    Q_OBJECT
public:
    explicit WaterfallView(SeriesModel &model, QWidget *parent = nullptr);

    void setColorMap(kit::ColorMap map);
    kit::ColorMap colorMap() const { return m_colorMap; }
    void setLogScale(bool on);
    bool logScale() const { return m_log; }
    // The intensities of the first and last colour, chosen from the series' values.
    std::pair<double, double> levels() const { return {m_lo, m_hi}; }

    // The rows of the series drawn, from `firstShownRow` on.
    int firstShownRow() const;
    int shownRows() const;
    bool followsNewest() const;
    int currentRow() const { return m_current; }
    // Makes `row` the current row (marked, and shown), as a click on it does; emits rowActivated.
    void setCurrentRow(int row);

    // The series drawn as an image, one pixel per value (rows down), for the PNG export.
    QImage fullImage() const;
    // The row and bin under a position of the map, or nothing outside it.
    std::optional<std::pair<int, int>> cellAt(const QPointF &pos) const;
    QWidget *map() const { return m_map; }

signals:
    void rowActivated(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The coloured rows exist only while the waterfall is shown.
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void rowsAppended(int first, int last);
    void rowsDropped(int count);
    bool widenLevels(int first, int last);
    void colourRow(int row, QRgb *line) const;
    // Colours the rows on screen that are not coloured yet, reusing those that only moved.
    void prepareShownRows();
    void updateScrollRange();
    void paintMap();
    void showReadout(const QPointF &pos);
    void moveCurrent(int row);

    SeriesModel &m_model;
    QWidget *m_map = nullptr;
    QScrollBar *m_scroll = nullptr;
    QLabel *m_readout = nullptr;
    QComboBox *m_mapCombo = nullptr;
    QCheckBox *m_logCheck = nullptr;
    QImage m_image; // RGB32, one pixel per value, a line per row on screen: line k is row m_imageFirst + k
    int m_imageFirst = 0;
    std::vector<char> m_lineValid; // whether line k holds its row's colours
    QVector<QRgb> m_table;
    kit::ColorMap m_colorMap = kit::ColorMap::Viridis;
    bool m_log = false;
    double m_lo = 0, m_hi = 1;
    bool m_haveLevels = false;
    int m_current = -1;
};

} // namespace ombrix::plot
