// The waterfall: every pattern of one series as a row of colour, the radial axis across, the frames down in
// the order received or placed by their time stamps. In frame order only the rows on screen are coloured,
// each once, so a long series costs a row per result and no more memory than the window's size; the rows
// shown follow the newest until the user scrolls away, and come back to it at the bottom. Against time the
// whole series fits the height.
#pragma once

#include "colormap.h"
#include "levelmap.h"

#include <optional>
#include <vector>

#include <QImage>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollBar;

namespace ombrix::kit {
class LevelsFields;
}

namespace ombrix::plot {

class RowTimes;
class SeriesModel;

class WaterfallView : public QWidget
{
    Q_OBJECT
public:
    enum class RowAxis
    {
        Frames,
        Time
    };

    explicit WaterfallView(SeriesModel &model, QWidget *parent = nullptr);
    ~WaterfallView() override;

    void setColorMap(kit::ColorMap map);
    kit::ColorMap colorMap() const { return m_colorMap; }
    void setLogScale(bool on);
    bool logScale() const { return m_log; }
    // The intensities of the first and last colour: the series' smallest and largest value (positive
    // ones under a log scale) with automatic levels, else those set.
    std::pair<double, double> levels() const;
    bool autoLevels() const;
    void setAutoLevels(bool on);
    // Fixed levels, as typed in the Levels fields; they switch automatic levels off.
    void setLevels(double low, double high);
    RowAxis rowAxis() const { return m_axis; }
    void setRowAxis(RowAxis axis);

    // The rows of the series drawn, from `firstShownRow` on.
    int firstShownRow() const;
    int shownRows() const;
    bool followsNewest() const;
    int currentRow() const { return m_current; }
    // Makes `row` the current row (marked, and shown), as a click on it does; emits rowActivated.
    void setCurrentRow(int row);

    // The series drawn as an image, one pixel per value (rows down, in frame order), for the PNG export.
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
    void buildControls();
    void rebuild();
    void rowsAppended(int first, int last);
    void rowsDropped(int count);
    void widenRange(int first, int last);
    // The colour scale's ends as coloured (logarithms under a log scale).
    std::pair<double, double> colourEnds() const;
    // Recolours every line when the colour scale changed; gives whether it did.
    bool refreshColours();
    void colourRow(int row, QRgb *line) const;
    // Colours the rows on screen that are not coloured yet, reusing those that only moved.
    void prepareShownRows();
    void prepareTimeRows();
    RowTimes rowTimes() const;
    // The row drawn at height `y` of the map, or -1.
    int rowAtHeight(double y) const;
    void updateScrollRange();
    void paintMap();
    void showReadout(const QPointF &pos);
    void moveCurrent(int row);

    SeriesModel &m_model;
    QWidget *m_map = nullptr;
    QScrollBar *m_scroll = nullptr;
    QLabel *m_readout = nullptr;
    kit::LevelsFields *m_levelsFields = nullptr;
    QComboBox *m_mapCombo = nullptr;
    QComboBox *m_axisCombo = nullptr;
    QCheckBox *m_logCheck = nullptr;
    QImage m_image; // RGB32, one pixel per value, a line per row on screen: line k is row m_imageFirst + k
    int m_imageFirst = 0;
    std::vector<char> m_lineValid; // whether line k holds its row's colours
    QVector<QRgb> m_table;
    kit::ColorMap m_colorMap = kit::ColorMap::Viridis;
    bool m_log = false;
    RowAxis m_axis = RowAxis::Frames;
    double m_lo = 0, m_hi = 1; // the series' range
    bool m_haveRange = false;
    std::optional<kit::Levels> m_fixed;         // levels set by hand
    std::pair<double, double> m_coloured{0, 1}; // the colour ends the lines were coloured with
    int m_current = -1;
};

} // namespace ombrix::plot
