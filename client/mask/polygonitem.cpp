/*
 * Keeps a polygon's vertices and its drag handles in step. Changes to the number of vertices go
 * through setVertices, which evens out the handle count before it calls geometryChanged; moving a
 * vertex or the whole polygon edits the coordinates in place. A double-click ends in insertVertex
 * and the handle menu in removeVertex. Insertion, removal and a restored state emit
 * sigRegionChangeFinished, while setVertex and translate leave that signal to others.
 */
#include "polygonitem.h"

#include "shapestate.h"

#include <cmath>
#include <limits>

#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainterPath>

namespace ombrix::mask {

namespace {

raster::Point point(QPointF p)
{
    return {p.x(), p.y()};
}

QPointF qpoint(raster::Point p)
{
    return {p.x, p.y};
}

} // namespace

PolygonItem::PolygonItem(const std::vector<QPointF> &vertices, bool closed, std::optional<QPointF> position,
                         bool removable, QGraphicsItem *parent)
    : RoiItem(removable, parent), m_closed(closed)
{
    std::vector<raster::Point> points;
    // The position is added once and not kept: vertex (1, 2) with position (10, 20) is stored as
    // (11, 22).
    for (QPointF v : vertices)
        points.push_back(point(v + position.value_or(QPointF())));
    setVertices(std::move(points));
}

void PolygonItem::setVertices(std::vector<raster::Point> vertices)
{
    m_polygon.vertices = std::move(vertices);
    while (handles().size() > m_polygon.vertices.size())
        removeHandle(handles().back());
    while (handles().size() < m_polygon.vertices.size())
        addHandle(RoiHandle::Kind::Vertex);
    geometryChanged();
}

void PolygonItem::placeHandles()
{
    // A handle has no lasting tie to a vertex: handle k takes vertex k on each call. There must be
    // no more handles than vertices, or the lookup runs past the end.
    for (std::size_t k = 0; k < handles().size(); ++k) {
        handles()[k]->index = static_cast<int>(k);
        handles()[k]->setPos(qpoint(m_polygon.vertices[k]));
    }
}

QPainterPath PolygonItem::outline() const
{
    QPainterPath path;
    if (m_polygon.vertices.empty())
        return path;
    path.moveTo(qpoint(m_polygon.vertices.front()));
    for (std::size_t k = 1; k < m_polygon.vertices.size(); ++k)
        path.lineTo(qpoint(m_polygon.vertices[k]));
    if (m_closed)
        path.closeSubpath();
    return path;
}

void PolygonItem::setVertex(std::size_t index, QPointF position)
{
    if (index >= m_polygon.vertices.size())
        return;
    m_polygon.vertices[index] = point(position);
    geometryChanged();
}

void PolygonItem::insertVertex(std::size_t index, QPointF position)
{
    // The edit is made on a copy so that setVertices can add the matching handle. An index past
    // the end appends.
    auto vertices = m_polygon.vertices;
    vertices.insert(vertices.begin() + static_cast<std::ptrdiff_t>(std::min(index, vertices.size())), point(position));
    setVertices(std::move(vertices));
    emit sigRegionChangeFinished(this);
}

bool PolygonItem::removeVertex(std::size_t index)
{
    if (m_polygon.vertices.size() <= kPolygonMinVertices || index >= m_polygon.vertices.size())
        return false;
    auto vertices = m_polygon.vertices;
    vertices.erase(vertices.begin() + static_cast<std::ptrdiff_t>(index));
    setVertices(std::move(vertices));
    emit sigRegionChangeFinished(this);
    return true;
}

void PolygonItem::translate(QPointF delta)
{
    for (raster::Point &v : m_polygon.vertices) {
        v.x += delta.x();
        v.y += delta.y();
    }
    geometryChanged();
}

void PolygonItem::moveHandle(RoiHandle *handle, QPointF scenePos, Qt::KeyboardModifiers)
{
    setVertex(static_cast<std::size_t>(handle->index), scenePos);
}

bool PolygonItem::showHandleMenu(RoiHandle *handle, QPoint screenPos)
{
    QMenu menu;
    QAction *remove = menu.addAction(tr("Remove vertex"));
    remove->setEnabled(m_polygon.vertices.size() > kPolygonMinVertices);
    if (menu.exec(screenPos) == remove) {
        // After the handle's own event: removing the vertex deletes the handle.
        const auto index = static_cast<std::size_t>(handle->index);
        // The index is copied because the handle may be gone when this runs. removeVertex checks
        // the index and the vertex count again, as the polygon can change in between.
        QMetaObject::invokeMethod(
            this, [this, index] { removeVertex(index); }, Qt::QueuedConnection);
    }
    return true;
}

void PolygonItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    // A new vertex on the edge nearest to the click, where the click projects onto it.
    const QPointF p = event->scenePos();
    const std::size_t n = m_polygon.vertices.size();
    if (n < 2) {
        event->ignore();
        return;
    }
    // Four vertices make four edges when closed, the last one running from vertex 3 back to 0
    // through the modulo below, and three when open.
    const std::size_t edges = m_closed ? n : n - 1;
    double best = std::numeric_limits<double>::infinity();
    std::size_t bestEdge = 0;
    QPointF bestPoint;
    for (std::size_t k = 0; k < edges; ++k) {
        const QPointF a = qpoint(m_polygon.vertices[k]), b = qpoint(m_polygon.vertices[(k + 1) % n]);
        const QPointF ab = b - a;
        const double length2 = QPointF::dotProduct(ab, ab);
        // The clamp keeps the projection on the edge, and an edge of no length counts as its start
        // point. For an edge from (0, 0) to (10, 0) and a click at (4, 3), t = 40 / 100 = 0.4,
        // which gives the point (4, 0) at distance 3.
        const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0;
        const QPointF q = a + t * ab;
        const double d = std::hypot(p.x() - q.x(), p.y() - q.y());
        // The strict comparison lets the first of equally near edges win.
        if (d < best) {
            best = d;
            bestEdge = k;
            bestPoint = q;
        }
    }
    // The new vertex follows the edge's start. On the closing edge of four vertices that is index
    // 4, so it is appended.
    insertVertex(bestEdge + 1, bestPoint);
    event->accept();
}

Json PolygonItem::saveState() const
{
    return polygonJson(m_polygon, m_closed);
}

bool PolygonItem::setState(const Json &state)
{
    auto read = polygonState(state);
    if (!read)
        return false;
    // A state without this entry leaves the polygon open or closed as it was. It is set before
    // setVertices so that the geometry change already sees the new value.
    if (read->closed)
        m_closed = *read->closed;
    setVertices(std::move(read->polygon.vertices));
    emit sigRegionChangeFinished(this);
    return true;
}

} // namespace ombrix::mask
