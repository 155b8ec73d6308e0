/*
 * Keeps one inversion flag in step between a shape's mask, its look, its menu action and its saved
 * state. The menu action and a restored state both go through setInverted. A shape made by the
 * factory has placeholder geometry and gets its real geometry and flag from a later setState.
 */
#include "invertibleroi.h"

#include "ellipseroi.h"
#include "polylineroi.h"
#include "ringroi.h"
#include "shapestate.h"

#include <QAction>
#include <QMenu>

namespace ombrix::mask {

void InvertibleROI::setInverted(bool checked)
{
    // The flag is set before the signal goes out, so a slot that asks for the mask shape or the
    // saved state reads the new value.
    invertedMask = checked;
    if (actionInvert)
        actionInvert->setChecked(checked);
    RoiItem *shape = item();
    shape->setAlternateStyle(checked);
    emit shape->sigRegionChangeFinished(shape);
}

void InvertibleROI::saveStateI(Json &state) const
{
    state["invert"] = invertedMask;
}

raster::Shape InvertibleROI::maskShape() const
{
    return {item()->geometry(), invertedMask};
}

QMenu *InvertibleROI::withInvertAction(QMenu *menu)
{
    if (!actionInvert) {
        actionInvert = menu->addAction(QStringLiteral("Invert mask ROI"));
        actionInvert->setCheckable(true);
        actionInvert->setChecked(invertedMask);
        // triggered, unlike toggled, is not emitted by setChecked, so setInverted can tick the
        // action without being called again.
        QObject::connect(actionInvert, &QAction::triggered, actionInvert,
                         [this](bool checked) { setInverted(checked); });
    }
    return menu;
}

bool InvertibleROI::invertStateUsable(const Json &state) const
{
    return invertState(state, invertedMask).has_value();
}

void InvertibleROI::setInvertState(const Json &state)
{
    // A state without "invert" keeps the flag and emits no signal.
    if (const auto invert = invertState(state, invertedMask); invert && state.contains("invert"))
        setInverted(*invert);
}

std::unique_ptr<InvertibleROI> InvertibleROI::getROIByState(const Json &state)
{
    const auto type = state.find("type");
    // get_ref below throws on a value that is not a string, so the type is tested first.
    if (type == state.end() || !type->is_string())
        return nullptr;
    const std::string &name = type->get_ref<const std::string &>();
    if (name == PolyLineROI::kType)
        return std::make_unique<PolyLineROI>(std::vector<QPointF>{{1, 1}, {0, 0}, {0, 2}}, true, std::nullopt, true);
    if (name == EllipseROI::kType)
        return std::make_unique<EllipseROI>(QPointF(0, 0), QSizeF(1, 1), true);
    if (name == CircleROI::kType)
        return std::make_unique<CircleROI>(QPointF(0, 0), QSizeF(1, 1), true);
    if (name == RectROI::kType)
        return std::make_unique<RectROI>(QPointF(0, 0), QSizeF(1, 1), true);
    if (name == RingROI::kType)
        return std::make_unique<RingROI>(raster::Ring{}, true);
    return nullptr;
}

} // namespace ombrix::mask
