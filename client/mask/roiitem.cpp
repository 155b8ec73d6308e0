/*
 * Turns mouse, wheel-free keyboard and menu input into changes of one shape, which derived classes
 * hold and alter through the virtual translate, moveHandle and outline. A press sets m_action, and
 * moves count only while it matches, so a body drag and a handle drag cannot mix; finishAction
 * ends both and emits the closing signal. Drawing, hit tests and the keyboard menu's place all
 * derive from outline(), so they agree with each other. Removal is only requested by signal,
 * leaving the deletion to a listener.
 */
#include "roiitem.h"

#include <algorithm>

#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPathStroker>
#include <QStyleOptionGraphicsItem>

namespace ombrix::mask {

namespace {

const QColor kNormalColour(255, 214, 0);     // masks its inside
const QColor kAlternateColour(255, 72, 176); // masks its outside
constexpr double kOutlineWidth = 2;          // screen pixels
constexpr double kGrabWidth = 8;             // screen pixels around the outline that still grab the shape

// The scene distance of `pixels` screen pixels in the view that shows `item`, for hit tests that should
// not depend on the zoom.
double sceneLength(const QGraphicsItem *item, double pixels)
{
    // Only the first view counts, by its horizontal scale: at scale 4, 8 pixels are 2 scene units.
    // Without a view, or at a scale of 0 or below, the pixel number serves as the length, which
    // avoids a division by zero.
    if (!item->scene() || item->scene()->views().isEmpty())
        return pixels;
    const double scale = item->scene()->views().constFirst()->transform().m11();
    return scale > 0 ? pixels / scale : pixels;
}

} // namespace

RoiItem::RoiItem(bool removable, QGraphicsItem *parent) : QGraphicsObject(parent), m_removable(removable)
{
    setFlags(ItemIsSelectable | ItemIsFocusable);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setCursor(Qt::OpenHandCursor);
    setToolTip(tr("Drag to move, drag the handles to reshape; arrow keys move the selected shape, Delete "
                  "removes it, the context menu holds the options"));
}

// Defined here, where QMenu is a complete type: the header only declares it, and the unique_ptr
// needs the full type to delete the menu.
RoiItem::~RoiItem() = default;

QColor RoiItem::outlineColour() const
{
    return m_alternate ? kAlternateColour : kNormalColour;
}

QPen RoiItem::outlinePen() const
{
    QPen pen(outlineColour(), kOutlineWidth + ((m_hovered || isSelected()) ? 1 : 0));
    // A cosmetic pen keeps its width in screen pixels at every zoom: 2, or 3 while the shape is
    // hovered or selected.
    pen.setCosmetic(true);
    if (m_alternate)
        pen.setStyle(Qt::DashLine);
    return pen;
}

QBrush RoiItem::fillBrush() const
{
    if (m_alternate)
        return Qt::NoBrush;
    QColor fill = outlineColour();
    fill.setAlpha(isSelected() ? 60 : 32);
    return fill;
}

void RoiItem::setAlternateStyle(bool on)
{
    if (m_alternate == on)
        return;
    m_alternate = on;
    update();
    // The handles are items of their own, so updating the shape does not repaint them. No signal
    // is emitted here.
    for (RoiHandle *handle : m_handles)
        handle->update();
}

RoiHandle *RoiItem::addHandle(RoiHandle::Kind kind)
{
    auto *handle = new RoiHandle(kind, this);
    m_handles.push_back(handle);
    return handle;
}

void RoiItem::removeHandle(RoiHandle *handle)
{
    // Taken off the list before the deletion, so no later loop over m_handles meets a dangling
    // pointer.
    m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), handle), m_handles.end());
    delete handle;
}

void RoiItem::geometryChanged()
{
    prepareGeometryChange();
    // The handles are placed before the signal goes out, so a listener finds them matching the new
    // geometry.
    placeHandles();
    update();
    emit sigRegionChanged(this);
}

QRectF RoiItem::boundingRect() const
{
    const double margin = sceneLength(this, kGrabWidth);
    return outline().controlPointRect().adjusted(-margin, -margin, margin, margin);
}

QPainterPath RoiItem::shape() const
{
    QPainterPathStroker stroker;
    // The stroke's width covers both sides of the line: at scale 1, 8 pixels reach 4 to each side,
    // inside the margin of 8 that boundingRect adds.
    stroker.setWidth(sceneLength(this, kGrabWidth));
    QPainterPath path = outline();
    // The union with the outline's own area lets the inside grab the shape as well, even when the
    // alternate style draws no fill.
    return stroker.createStroke(path) + path;
}

void RoiItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(outlinePen());
    painter->setBrush(fillBrush());
    painter->drawPath(outline());
}

QVariant RoiItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemSelectedHasChanged)
        update();
    return QGraphicsObject::itemChange(change, value);
}

void RoiItem::hoverEnterEvent(QGraphicsSceneHoverEvent *)
{
    m_hovered = true;
    update();
}

void RoiItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *)
{
    m_hovered = false;
    update();
}

void RoiItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The base class runs first because it may ignore the press; accepting it below keeps the item
    // the mouse grabber, without which the moves and the release would not arrive.
    QGraphicsObject::mousePressEvent(event); // selection and focus
    m_action = Action::Moving;
    m_lastPointer = event->scenePos();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void RoiItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_action != Action::Moving)
        return;
    // The step is taken from the last event, not from the press: a pointer going from x = 100 to
    // 103 to 105 moves the shape by 3, then by 2.
    const QPointF delta = event->scenePos() - m_lastPointer;
    m_lastPointer = event->scenePos();
    if (!delta.isNull())
        translate(delta);
}

void RoiItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    // Releasing another button does not end the drag. A plain click passes here too, so the
    // finishing signal can come without any movement.
    if (event->button() == Qt::LeftButton && m_action == Action::Moving) {
        setCursor(Qt::OpenHandCursor);
        finishAction();
    }
}

void RoiItem::beginHandleDrag(RoiHandle *handle)
{
    // Set before startDrag, so an override already sees the dragging state, and dragHandle and
    // endHandleDrag take effect only from here on.
    m_action = Action::DraggingHandle;
    startDrag(handle);
}

void RoiItem::dragHandle(RoiHandle *handle, QPointF scenePos, Qt::KeyboardModifiers modifiers)
{
    if (m_action == Action::DraggingHandle)
        moveHandle(handle, scenePos, modifiers);
}

void RoiItem::endHandleDrag(RoiHandle *)
{
    if (m_action == Action::DraggingHandle)
        finishAction();
}

void RoiItem::finishAction()
{
    // Reset before the signal, so listeners that ask action() find the interaction over.
    m_action = Action::NoAction;
    emit sigRegionChangeFinished(this);
}

bool RoiItem::showHandleMenu(RoiHandle *, QPoint)
{
    return false;
}

void RoiItem::requestRemoval()
{
    // Queued, so the key or menu handler has returned to the event loop before a listener may
    // delete this item. With the item as context, Qt drops the call if the item is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { emit sigRemoveRequested(this); }, Qt::QueuedConnection);
}

QMenu *RoiItem::getMenu()
{
    if (!m_menu) {
        m_menu = std::make_unique<QMenu>();
        m_menu->setTitle(tr("ROI"));
        if (m_removable) {
            QAction *remove = m_menu->addAction(tr("Remove ROI"));
            connect(remove, &QAction::triggered, this, &RoiItem::requestRemoval);
        }
    }
    return m_menu.get();
}

void RoiItem::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    // Adds this shape to the selection without clearing the others.
    setSelected(true);
    getMenu()->exec(event->screenPos());
    event->accept();
}

bool RoiItem::sceneEvent(QEvent *event)
{
    // Qt sends Tab out of the scene from any item that is not a widget; shapes pass it on to the next
    // shape first, and only the last one lets it leave.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // Shift+Tab can arrive as Backtab or as Tab with Shift, and both go backward. Ctrl and Alt
        // combinations, and a Tab with no neighbour left, fall through to the base class.
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
            focusNeighbour(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier))) {
            event->accept();
            return true;
        }
    }
    return QGraphicsObject::sceneEvent(event);
}

void RoiItem::keyPressEvent(QKeyEvent *event)
{
    // Steps are in scene units, that is image pixels, whatever the zoom.
    const double step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
    QPointF delta;
    switch (event->key()) {
    case Qt::Key_Left:
        delta = {-step, 0};
        break;
    case Qt::Key_Right:
        delta = {step, 0};
        break;
    case Qt::Key_Up:
        delta = {0, -step};
        break;
    case Qt::Key_Down:
        delta = {0, step};
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (m_removable)
            requestRemoval();
        return;
    case Qt::Key_Menu:
        showMenuFromKeyboard();
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            showMenuFromKeyboard();
            return;
        }
        event->ignore();
        return;
    default:
        event->ignore();
        return;
    }
    // Only the arrow keys get this far. Each key event, auto-repeat included, counts as a complete
    // change.
    translate(delta);
    emit sigRegionChangeFinished(this);
}

bool RoiItem::focusNeighbour(bool forward)
{
    if (!scene())
        return false;
    std::vector<RoiItem *> shapes;
    // The stacking order, lowest first, sets the Tab order; the cast filters out handles and other
    // items.
    for (QGraphicsItem *item : scene()->items(Qt::AscendingOrder))
        if (auto *shape = dynamic_cast<RoiItem *>(item))
            shapes.push_back(shape);
    const auto self = std::find(shapes.begin(), shapes.end(), this);
    // There is no wrapping: among three shapes, forward from index 2 gives 3, which is refused,
    // and backward from 0 gives -1. The index is signed so that -1 can be tested.
    const std::ptrdiff_t index = (self - shapes.begin()) + (forward ? 1 : -1);
    if (self == shapes.end() || index < 0 || index >= static_cast<std::ptrdiff_t>(shapes.size()))
        return false;
    RoiItem *next = shapes[static_cast<std::size_t>(index)];
    scene()->clearSelection();
    next->setSelected(true);
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void RoiItem::showMenuFromKeyboard()
{
    // The pointer's position is only the fallback; with a view, the menu opens where the outline
    // starts.
    QPoint at = QCursor::pos();
    if (scene() && !scene()->views().isEmpty()) {
        const QGraphicsView *view = scene()->views().constFirst();
        at = view->viewport()->mapToGlobal(view->mapFromScene(outline().pointAtPercent(0)));
    }
    getMenu()->exec(at);
}

} // namespace ombrix::mask
