#include "zoompanview.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace ombrix::kit {

namespace {

// Zoom limits in viewport pixels per scene unit: far enough out for the largest detector in a small
// window, far enough in to read single pixels of a small one.
constexpr double kMinScale = 1e-4;
constexpr double kMaxScale = 1e3;
constexpr double kWheelStep = 1.2; // per notch of 120 eighths of a degree
constexpr double kKeyPanPixels = 40;

QPointF eventPos(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position();
#else
    return event->localPos();
#endif
}

} // namespace

ZoomPanView::ZoomPanView(QGraphicsScene *scene, QWidget *parent) : QGraphicsView(scene, parent)
{
    // The shown range is set through the scene rect alone, so scroll bars never clamp or round it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setAlignment(Qt::AlignCenter);
    setDragMode(QGraphicsView::NoDrag);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    applyRange();
}

void ZoomPanView::setViewRange(const QRectF &range)
{
    if (!range.isValid() || !std::isfinite(range.width()) || !std::isfinite(range.height()))
        return;
    m_requested = range;
    applyRange();
}

double ZoomPanView::pixelsPerUnit() const
{
    const QSize port = viewport()->size();
    if (port.isEmpty())
        return 1;
    return std::min(port.width() / m_requested.width(), port.height() / m_requested.height());
}

void ZoomPanView::applyRange()
{
    const QSize port = viewport()->size();
    QRectF shown = m_requested;
    double scale = 1;
    if (!port.isEmpty()) {
        scale = std::clamp(pixelsPerUnit(), kMinScale, kMaxScale);
        const QSizeF size(port.width() / scale, port.height() / scale);
        shown = QRectF(m_requested.center() - QPointF(size.width() / 2, size.height() / 2), size);
    }
    // Hidden views keep the range asked for; they widen it once they have a size.
    setSceneRect(shown);
    // QGraphicsView places the scene rect at whole viewport pixels; translating it to the origin in the
    // transform makes that placement exact, so that zooming about the cursor does not creep.
    setTransform(QTransform(scale, 0, 0, scale, -shown.left() * scale, -shown.top() * scale));
    if (shown != m_shown) {
        m_shown = shown;
        emit viewRangeChanged(m_shown);
    }
}

void ZoomPanView::zoom(double factor, const QPointF &anchor)
{
    if (!(factor > 0))
        return;
    const double scale = pixelsPerUnit() * factor;
    if (scale < kMinScale || scale > kMaxScale)
        factor = std::clamp(scale, kMinScale, kMaxScale) / pixelsPerUnit();
    const QPointF topLeft = anchor + (m_shown.topLeft() - anchor) / factor;
    m_requested = QRectF(topLeft, m_shown.size() / factor);
    applyRange();
}

void ZoomPanView::panBy(const QPointF &delta)
{
    const double scale = transform().m11();
    m_requested = m_shown.translated(-delta / scale);
    applyRange();
}

void ZoomPanView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    applyRange();
}

void ZoomPanView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    const QPointF anchor = toScene(event->position());
    zoom(std::pow(kWheelStep, delta / 120.0), anchor);
    emit userChangedView();
    event->accept();
}

void ZoomPanView::mousePressEvent(QMouseEvent *event)
{
    // Items (the shapes of the mask editor) come first; what they leave pans.
    QGraphicsView::mousePressEvent(event);
    if (event->isAccepted() && event->button() != Qt::MiddleButton)
        return;
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_lastPanPos = eventPos(event);
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
    }
}

void ZoomPanView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = eventPos(event);
    if (m_panning) {
        panBy(pos - m_lastPanPos);
        m_lastPanPos = pos;
        emit userChangedView();
        event->accept();
    } else {
        QGraphicsView::mouseMoveEvent(event);
    }
    emit cursorMoved(toScene(pos));
}

void ZoomPanView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_panning && (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)) {
        m_panning = false;
        viewport()->unsetCursor();
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void ZoomPanView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QGraphicsView::mouseDoubleClickEvent(event);
    if (!event->isAccepted() && event->button() == Qt::LeftButton) {
        emit resetRequested();
        event->accept();
    }
}

QPointF ZoomPanView::toScene(const QPointF &viewportPos) const
{
    return viewportTransform().inverted().map(viewportPos);
}

void ZoomPanView::keyPressEvent(QKeyEvent *event)
{
    // A focused item (a shape being edited) keeps its keys; the scroll area's own arrow-key scrolling
    // would fight the shown range, so it never sees them.
    if (scene() && scene()->focusItem()) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    const QPointF centre = m_shown.center();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(kWheelStep, centre);
        break;
    case Qt::Key_Minus:
        zoom(1 / kWheelStep, centre);
        break;
    case Qt::Key_Left:
        panBy({kKeyPanPixels, 0});
        break;
    case Qt::Key_Right:
        panBy({-kKeyPanPixels, 0});
        break;
    case Qt::Key_Up:
        panBy({0, kKeyPanPixels});
        break;
    case Qt::Key_Down:
        panBy({0, -kKeyPanPixels});
        break;
    case Qt::Key_Home:
        emit resetRequested();
        event->accept();
        return;
    default:
        QGraphicsView::keyPressEvent(event);
        return;
    }
    emit userChangedView();
    event->accept();
}

void ZoomPanView::leaveEvent(QEvent *event)
{
    QGraphicsView::leaveEvent(event);
    emit cursorLeft();
}

} // namespace ombrix::kit
