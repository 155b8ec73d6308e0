// A graphics view that shows a chosen range of scene coordinates with the aspect ratio kept, zooms with
// the wheel about the cursor and pans with the mouse, without scroll bars and without bounds.
#pragma once

#include <QGraphicsView>

namespace ombrix::kit {

class ZoomPanView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit ZoomPanView(QGraphicsScene *scene, QWidget *parent = nullptr);

    // The range of scene coordinates shown: at least the range last asked for, widened along one axis to
    // the viewport's aspect ratio and centred on it.
    QRectF viewRange() const { return m_shown; }
    // Shows `range` without counting as a change by the user.
    void setViewRange(const QRectF &range);
    // Zooms by `factor` (above 1 enlarges) keeping the scene point `anchor` where it is on screen.
    void zoom(double factor, const QPointF &anchor);
    // Moves the shown range by `delta` in viewport pixels, as a drag of the content by that much.
    void panBy(const QPointF &delta);
    // Scene coordinates of a point of the viewport, sub-pixel exact.
    QPointF toScene(const QPointF &viewportPos) const;

signals:
    void viewRangeChanged(const QRectF &range);
    // The user zoomed or panned (wheel, drag or keys), as opposed to a range set by the program.
    void userChangedView();
    // A double-click that no item took, or the Home key.
    void resetRequested();
    void cursorMoved(const QPointF &scenePos);
    void cursorLeft();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void applyRange();
    double pixelsPerUnit() const;

    QRectF m_requested{0, 0, 1, 1};
    QRectF m_shown{0, 0, 1, 1};
    bool m_panning = false;
    QPointF m_lastPanPos;
};

} // namespace ombrix::kit
