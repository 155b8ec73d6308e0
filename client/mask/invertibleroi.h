// The mask editor's part of its shapes: an inversion flag toggled from the context menu, a saved state
// that names the shape's class, and the factory that rebuilds a shape from such a state.
#pragma once

#include "region.h"
#include "roiitem.h"
#include "shapes.h"
#include "wire.h"

#include <memory>
#include <optional>
#include <string>

class QAction;
class QGraphicsItem;
class QMenu;

namespace ombrix::mask {

class InvertibleROI
{
public:
    virtual ~InvertibleROI() = default;
    InvertibleROI(const InvertibleROI &) = delete;
    InvertibleROI &operator=(const InvertibleROI &) = delete;

    // The graphics item of the shape.
    virtual RoiItem *item() = 0;
    virtual const RoiItem *item() const = 0;
    // The item's context menu with a checkable "Invert mask ROI" added at its end on the first call.
    virtual QMenu *getMenu() = 0;
    // The item's geometry entries, then "type", then "invert".
    virtual Json saveState() const = 0;
    // Restores the geometry, then the flag when the state has "invert". False when the geometry entries
    // are unusable or "invert" is not a boolean; nothing changes then.
    virtual bool setState(const Json &state) = 0;
    // The image values under the shape and their positions (raster::Region); nothing when the shape holds
    // no cell. `imageItem` is the item that shows `image` in the shape's scene.
    virtual std::optional<raster::Region> getArrayRegion(const NdArray &image,
                                                         const QGraphicsItem *imageItem) const = 0;

    bool inverted() const { return invertedMask; }
    void setInverted(bool checked);
    void saveStateI(Json &state) const;
    // The shape as the rasterisation takes it.
    raster::Shape maskShape() const;

    // A placeholder shape of the class named by the state's "type", to be restored with setState; nothing
    // for a missing or unknown "type".
    static std::unique_ptr<InvertibleROI> getROIByState(const Json &state);

    const std::string type; // the class name that saved states carry

protected:
    explicit InvertibleROI(std::string typeName) : type(std::move(typeName)) {}
    QMenu *withInvertAction(QMenu *menu);
    void setInvertState(const Json &state);
    bool invertStateUsable(const Json &state) const;

    bool invertedMask = false;
    QAction *actionInvert = nullptr;
};

} // namespace ombrix::mask
