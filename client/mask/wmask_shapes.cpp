// The mask editor's shapes: adding, removing and editing them, rings included.
#include "ellipseroi.h"
#include "imageview.h"
#include "polylineroi.h"
#include "prompts.h"
#include "ringdialog.h"
#include "ringroi.h"
#include "shapeedits.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <algorithm>

#include <QGraphicsScene>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

namespace {

// Width and height of a new ellipse, circle or rectangle, and the offset of a new polygon's
// corners from the image centre.
constexpr double kShapeExtent = 100;

} // namespace

QString ombrix::mask::editor::shapeName(const InvertibleROI *shape)
{
    return QString::fromStdString(shapeNoun(shape->type));
}

// Shows a shape that the document already holds. Its position in m_roi must equal its index in
// m_doc, because the handlers below and removeRoi turn one into the other.
InvertibleROI *WMask::attachRoi(std::unique_ptr<InvertibleROI> shape)
{
    // The unique_ptr gives the shape up here; from then on it goes away through its item, in
    // removeRoi or detachItems.
    InvertibleROI *added = shape.release();
    RoiItem *item = added->item();
    m_roi.push_back(added);
    ui->imageView->scene()->addItem(item);
    connect(item, &RoiItem::sigRemoveRequested, this, [this, added] { removeRoi(added); });
    connect(item, &RoiItem::sigRegionChangeFinished, this, [this, added] {
        if (m_showing)
            return; // the item shows the document's state: no edit to report
        // The index is looked up at each signal, since removing an earlier shape moves the later
        // ones: after shape 0 goes, shape 2 is shape 1.
        const auto index = static_cast<std::size_t>(std::find(m_roi.begin(), m_roi.end(), added) - m_roi.begin());
        m_doc.setShape(index, added->saveState());
        if (auto *ring = dynamic_cast<RingROI *>(added))
            ring->setOutline(ringOutline(*ring, scatteringMaps()));
        schedulePreview();
        commit(QString::fromStdString(m_doc.shapeEdit(index)));
    });
    if (auto *ring = dynamic_cast<RingROI *>(added))
        connect(ring, &RingROI::sigEditRequested, this, &WMask::editRing);
    schedulePreview();
    return added;
}

InvertibleROI *WMask::addRoi(std::unique_ptr<InvertibleROI> shape)
{
    // The document comes first: if it refuses the state, the shape is freed with its unique_ptr
    // and neither the scene nor m_roi has changed.
    if (!m_doc.addShape(shape->saveState()))
        return nullptr; // the shapes' own states are always taken
    InvertibleROI *added = attachRoi(std::move(shape));
    if (dynamic_cast<RingROI *>(added))
        refreshRings();
    commit(QStringLiteral("Add ") + shapeName(added));
    return added;
}

void WMask::removeRoi(InvertibleROI *shape)
{
    const auto it = std::find(m_roi.begin(), m_roi.end(), shape);
    if (it == m_roi.end())
        return;
    // The index has to be taken before the erase, so that the document and m_roi drop the same
    // position.
    m_doc.removeShape(static_cast<std::size_t>(it - m_roi.begin()));
    m_roi.erase(it);
    RoiItem *item = shape->item();
    ui->imageView->scene()->removeItem(item);
    item->disconnect(this);
    item->deleteLater(); // the request may come from inside the shape's own event handling
    schedulePreview();
    // The shape can still be named here, as deleteLater waits for the event loop.
    commit(QStringLiteral("Remove ") + shapeName(shape));
}

// Drops the shapes from index `first` to the last without touching the document or committing:
// with five shapes and `first` 2, shapes 0 and 1 stay. The items are deleted at once, so this must
// not run inside an item's own event handling.
void WMask::detachItems(std::size_t first)
{
    while (m_roi.size() > first) {
        RoiItem *item = m_roi.back()->item();
        item->disconnect(this);
        delete item;
        m_roi.pop_back();
    }
}

void WMask::on_polyButton_clicked()
{
    const QPointF c = getImageCenter();
    // Around a centre of (500, 500) the corners are (500, 500), (400, 400) and (400, 600).
    const std::vector<QPointF> vertices{c, c + QPointF(-kShapeExtent, -kShapeExtent),
                                        c + QPointF(-kShapeExtent, kShapeExtent)};
    addRoi(std::make_unique<PolyLineROI>(vertices, true, std::nullopt, true));
}

void WMask::on_ellipseButton_clicked()
{
    addRoi(std::make_unique<EllipseROI>(getImageCenter(), QSizeF(kShapeExtent, kShapeExtent), true));
}

void WMask::on_buttonCircle_clicked()
{
    addRoi(std::make_unique<CircleROI>(getImageCenter(), QSizeF(kShapeExtent, kShapeExtent), true));
}

void WMask::on_rectButton_clicked()
{
    addRoi(std::make_unique<RectROI>(getImageCenter(), QSizeF(kShapeExtent, kShapeExtent), true));
}

void WMask::on_ringButton_clicked()
{
    raster::Ring start;
    start.radial = raster::Range{1, 2};
    if (const auto ring = RingDialog::ask(this, start))
        addRing(*ring);
}

void WMask::editRing(RingROI *ring)
{
    if (const auto changed = RingDialog::ask(this, ring->ring()))
        ring->setRing(*changed);
}

// Without a geometry in the document, the default one is loaded first; null means that there was
// none, that it failed to load, or that addRoi refused the ring.
RingROI *WMask::addRing(const raster::Ring &ring)
{
    if (m_doc.poni().empty()) {
        if (m_defaultPoni.isEmpty()) {
            prompts::message(this, Icon::Critical, QStringLiteral("Geometry error"),
                             QStringLiteral("Rings need a geometry: choose a PONI file with \"Geometry...\" or "
                                            "fill the geometry field of the job tab."));
            return nullptr;
        }
        if (!setGeometryFile(m_defaultPoni))
            return nullptr;
    }
    // The cast holds because addRoi returns the very object passed in, or null.
    return static_cast<RingROI *>(addRoi(std::make_unique<RingROI>(ring, true)));
}
