// The image view of the plot windows and the mask editor: an image array shown with display levels and
// a colour map, wheel zoom about the cursor, mouse pan, level fields with automatic levels, and a readout
// of the pixel under the cursor. It knows nothing of its users: they add their own items to scene().
#pragma once

#include "colormap.h"
#include "levelmap.h"
#include "ndarray.h"

#include <functional>

#include <QWidget>

class QAction;
class QActionGroup;
class QComboBox;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QLabel;
class QMenu;
class QToolButton;

namespace ombrix::kit {

class ImageItem;
class LevelsFields;
class ZoomPanView;

class ImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);

    QGraphicsScene *scene() const { return m_scene; }
    ZoomPanView *view() const { return m_view; }
    ImageItem *imageItem() const { return m_item; }

    // Shows a 2-D array of any element type. With automatic levels on, the image gets the levels of
    // autoLevels; otherwise it keeps the current ones. Anything else than a 2-D array with values clears
    // the view and gives false. Until the user zooms or pans, the view follows the image's extent.
    bool setImage(const NdArray &image);
    void clear();
    bool hasImage() const;
    const NdArray &image() const;

    Levels levels() const;
    // Levels set by the program; they do not switch automatic levels off.
    void setLevels(Levels levels);
    bool autoLevelsEnabled() const;
    // Switching automatic levels on applies them to the image shown.
    void setAutoLevelsEnabled(bool on);
    ColorMap colorMap() const;
    void setColorMap(ColorMap map);
    bool logScale() const;
    void setLogScale(bool on);

    // A mask drawn over the image in translucent red where it is not 0, shown while its button is on; an
    // empty array removes it and disables the button.
    void setMaskOverlay(const NdArray &mask);
    bool maskOverlayShown() const;

    // Adds text to the pixel readout: given the pixel's row and column (first and second array index),
    // it gives what follows the value, or "" for nothing. An empty function removes it.
    void setReadoutExtra(std::function<QString(std::size_t row, std::size_t col)> extra);

    // The range of scene coordinates shown (x from left to right, y from top to bottom).
    QRectF viewRange() const;
    // Shows at least `range`; the view no longer follows new images until it is reset.
    void setViewRange(const QRectF &range);
    // Fits the view to the image (to the other items when there is none) and follows new images again.
    void resetView();
    bool followsImage() const { return m_follow; }

    // The context menu of the view's background; items of the scene keep their own.
    QMenu *contextMenu() const { return m_menu; }
    // Asks for a file name and writes the view as shown to a PNG file. Gives false when cancelled or failed.
    bool exportView();

signals:
    void viewRangeChanged(const QRectF &range);
    void levelsChanged(double black, double white);
    // The user set levels by hand (fields), which switched automatic levels off.
    void levelsEditedByUser();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void buildControls();
    void buildMenu();
    void showLevels();
    void onAutoToggled(bool on);
    void updateReadout(const QPointF &scenePos);
    void fitImage();

    QGraphicsScene *m_scene = nullptr;
    ZoomPanView *m_view = nullptr;
    ImageItem *m_item = nullptr;
    QLabel *m_readout = nullptr;
    LevelsFields *m_levels = nullptr;
    QComboBox *m_mapCombo = nullptr;
    QToolButton *m_logButton = nullptr;
    QToolButton *m_maskButton = nullptr;
    QGraphicsPixmapItem *m_maskItem = nullptr;
    std::function<QString(std::size_t, std::size_t)> m_readoutExtra;
    QToolButton *m_resetButton = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_autoAction = nullptr;
    QActionGroup *m_mapActions = nullptr;
    bool m_follow = true;
    QString m_exportFolder;
};

} // namespace ombrix::kit
