// The saved states of the editor's shapes, read without Qt and without trusting the file they came from: a
// missing or wrong entry gives nothing instead of throwing. The shapes' items restore themselves through these
// readers and write through the writers below, and the mask document makes its mask from them, so both read
// and write a state the same way.
#pragma once

#include "shapes.h"
#include "wire.h"

#include <cstddef>
#include <optional>

namespace ombrix::mask {

// The "type" of each kind of shape, as mask files name it.
namespace shapetype {
inline constexpr char kPolygon[] = "PolyLineROI";
inline constexpr char kEllipse[] = "EllipseROI";
inline constexpr char kCircle[] = "CircleROI";
inline constexpr char kRectangle[] = "RectROI";
inline constexpr char kRing[] = "RingROI";
} // namespace shapetype

// "pos": [x, y] of the rectangle's first corner, "size": [width, height] (both above 0), "angle": degrees
// (0 when missing). Ellipses, circles and rectangles keep these.
std::optional<raster::Ellipse> ellipseState(const Json &state);

struct PolygonState
{
    raster::Polygon polygon;
    std::optional<bool> closed; // "closed", when the state has it
};
inline constexpr std::size_t kPolygonMinVertices = 3;
// "points": at least kPolygonMinVertices [x, y] pairs; "closed": a boolean when present.
std::optional<PolygonState> polygonState(const Json &state);

// "unit": "t", "q" or "a"; "radial": [low, high] or null; "chi": [from, to] or null, not both null.
std::optional<raster::Ring> ringState(const Json &state);
const char *ringUnitTag(raster::Axis unit);
Json rangeJson(const std::optional<raster::Range> &range);

// "invert": a boolean when present; nothing when it is something else.
std::optional<bool> invertState(const Json &state, bool absent);

// The geometry entries of a state, as the shapes' items write them.
Json ellipseJson(const raster::Ellipse &ellipse);
Json polygonJson(const raster::Polygon &polygon, bool closed);
Json ringJson(const raster::Ring &ring);
// A state written as the item of its shape writes it: the same entries, in the same order, then "type" and
// "invert"; nothing for a state no shape takes.
std::optional<Json> canonicalState(const Json &state);

// The shape a whole state describes (its "type", its geometry, "invert"); nothing for an unknown type or a
// state its shape would refuse.
std::optional<raster::Shape> shapeFromState(const Json &state);

} // namespace ombrix::mask
