// The editable shapes' common part: a graphics item that mirrors a plain shape (raster::Geometry), with
// handle items, a context menu, keyboard editing and an explicit interaction state. The item stays at
// the scene origin and keeps its geometry in scene coordinates, which are the image's pixel coordinates.
#pragma once

#include "roihandle.h"
#include "shapes.h"
#include "wire.h"

#include <memory>
#include <vector>

#include <QColor>
#include <QGraphicsObject>
#include <QPen>

class QMenu;

namespace ombrix::mask {

class RoiItem : public QGraphicsObject
{
    Q_OBJECT
public:
    enum class Action
    {
        NoAction,
        Moving,         // the whole shape follows the pointer
        DraggingHandle, // one handle follows the pointer
    };

    explicit RoiItem(bool removable, QGraphicsItem *parent = nullptr);
    ~RoiItem() override;

    bool removable() const { return m_removable; }
    Action action() const { return m_action; }
    const std::vector<RoiHandle *> &handles() const { return m_handles; }

    // The shape as plain data, in image coordinates.
    virtual raster::Geometry geometry() const = 0;
    // The geometry entries of the saved state, and their restoring; false leaves the shape unchanged when
    // an entry is missing or unusable.
    virtual Json saveState() const = 0;
    virtual bool setState(const Json &state) = 0;
    // Moves the whole shape.
    virtual void translate(QPointF delta) = 0;

    // The context menu, built on the first call: "Remove ROI" when the shape is removable.
    virtual QMenu *getMenu();

    // The look of shapes that work the other way round: a dashed outline in another colour, no fill.
    void setAlternateStyle(bool on);
    bool alternateStyle() const { return m_alternate; }
    QColor outlineColour() const;

    // Called by the handles.
    void beginHandleDrag(RoiHandle *handle);
    void dragHandle(RoiHandle *handle, QPointF scenePos, Qt::KeyboardModifiers modifiers);
    void endHandleDrag(RoiHandle *handle);
    // Shows the handle's own menu, if it has one; false otherwise.
    virtual bool showHandleMenu(RoiHandle *handle, QPoint screenPos);

signals:
    // The geometry or the look changed; comes often while the user drags.
    void sigRegionChanged(ombrix::mask::RoiItem *roi);
    // A change is complete: a drag ended, a key moved the shape, a state was restored.
    void sigRegionChangeFinished(ombrix::mask::RoiItem *roi);
    void sigRemoveRequested(ombrix::mask::RoiItem *roi);

protected:
    RoiHandle *addHandle(RoiHandle::Kind kind);
    void removeHandle(RoiHandle *handle);
    // Call after every change of the geometry: updates the drawing and the handles and tells the listeners.
    void geometryChanged();
    // Puts every handle where the geometry says.
    virtual void placeHandles() = 0;
    // What a handle drag does; `scenePos` is the pointer. The shape keeps its state at the drag's start.
    virtual void startDrag(RoiHandle *) {}
    virtual void moveHandle(RoiHandle *handle, QPointF scenePos, Qt::KeyboardModifiers modifiers) = 0;
    // Asks the listeners to remove the shape, after the event being handled: the shape may be deleted.
    void requestRemoval();

    QPen outlinePen() const;
    QBrush fillBrush() const;
    // The outline path in scene coordinates, for drawing and hit tests.
    virtual QPainterPath outline() const = 0;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool sceneEvent(QEvent *event) override;

private:
    void finishAction();
    void showMenuFromKeyboard();
    // Gives the keyboard focus to the next (or previous) shape of the scene; false when there is none.
    bool focusNeighbour(bool forward);

    bool m_removable;
    bool m_alternate = false;
    bool m_hovered = false;
    Action m_action = Action::NoAction;
    QPointF m_lastPointer;
    std::vector<RoiHandle *> m_handles;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace ombrix::mask
