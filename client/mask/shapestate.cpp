/*
 * Converts shapes between saved Json and plain geometry. The readers take entries through the
 * checked helpers of statefields and return nothing on the first bad one, so no half-read shape
 * gets out. shapeFromState picks the reader by the type name, and canonicalState runs that reading
 * before it writes the state anew. Readers and writers share ringUnitTag, so the ring units cannot
 * drift apart between them.
 */
#include "shapestate.h"

#include "statefields.h"

#include <string>
#include <variant>

namespace ombrix::mask {

namespace {

std::optional<raster::Axis> unitByTag(const Json &tag)
{
    // Searches by the tags the writer uses, so a new unit needs its own tag there and a place in
    // this list. A tag that is not a string equals none of them.
    for (raster::Axis unit : {raster::Axis::TwoThetaDeg, raster::Axis::QnmInv, raster::Axis::QAInv})
        if (tag == ringUnitTag(unit))
            return unit;
    return std::nullopt;
}

// A [low, high] pair, null for none; false when the entry is neither.
bool rangeEntry(const Json &state, const char *key, std::optional<raster::Range> &out)
{
    const auto it = state.find(key);
    if (it == state.end() || it->is_null()) {
        out.reset();
        return true;
    }
    // The order of the two numbers is not checked: [5, 2] is read with low 5 and high 2.
    const auto pair = numberPair(*it);
    if (!pair)
        return false;
    out = raster::Range{pair->x, pair->y};
    return true;
}

} // namespace

std::optional<raster::Ellipse> ellipseState(const Json &state)
{
    const auto pos = numberPair(state, "pos");
    const auto size = numberPair(state, "size");
    const auto angle = finiteNumber(state, "angle");
    // A missing angle becomes 0, but one that is present and not a finite number refuses the whole
    // state. Sizes of 0 or below are refused too.
    if (!pos || !size || !(size->x > 0) || !(size->y > 0) || (state.contains("angle") && !angle))
        return std::nullopt;
    return raster::Ellipse{*pos, size->x, size->y, angle.value_or(0)};
}

std::optional<PolygonState> polygonState(const Json &state)
{
    auto points = pairList(state, "points", kPolygonMinVertices);
    if (!points)
        return std::nullopt;
    // closed stays empty when the state lacks it, which leaves the default to the caller.
    PolygonState read{raster::Polygon{std::move(*points)}, std::nullopt};
    const auto closed = state.find("closed");
    if (closed != state.end()) {
        if (!closed->is_boolean())
            return std::nullopt;
        read.closed = closed->get<bool>();
    }
    return read;
}

const char *ringUnitTag(raster::Axis unit)
{
    switch (unit) {
    case raster::Axis::TwoThetaDeg:
        return "t";
    case raster::Axis::QAInv:
        return "a";
    default:
        return "q";
    }
}

Json rangeJson(const std::optional<raster::Range> &range)
{
    return range ? pairJson({range->low, range->high}) : Json(nullptr);
}

std::optional<raster::Ring> ringState(const Json &state)
{
    if (!state.is_object())
        return std::nullopt;
    raster::Ring ring;
    const auto unit = state.find("unit");
    // The ranges are filled in while the condition is tested, so the last part can check that at
    // least one is set. A radial of [1, 2] with a null chi passes; two nulls do not.
    if (unit == state.end() || !unitByTag(*unit) || !rangeEntry(state, "radial", ring.radial) ||
        !rangeEntry(state, "chi", ring.chi) || (!ring.radial && !ring.chi))
        return std::nullopt;
    ring.unit = *unitByTag(*unit);
    return ring;
}

std::optional<bool> invertState(const Json &state, bool absent)
{
    const auto invert = state.find("invert");
    // A missing entry gives the caller's default, while an entry of another kind gives nothing, so
    // the two cases stay apart.
    if (invert == state.end())
        return absent;
    return invert->is_boolean() ? std::optional<bool>(invert->get<bool>()) : std::nullopt;
}

std::optional<raster::Shape> shapeFromState(const Json &state)
{
    if (!state.is_object())
        return std::nullopt;
    const auto type = state.find("type");
    const auto inverted = invertState(state, false);
    if (type == state.end() || !type->is_string() || !inverted)
        return std::nullopt;
    const std::string &name = type->get_ref<const std::string &>();
    // An unknown type and a refused geometry both leave this empty and end at the same check
    // below. Circles are read as ellipses, so their two sizes need not be equal here.
    std::optional<raster::Geometry> geometry;
    if (name == shapetype::kPolygon) {
        if (auto polygon = polygonState(state))
            geometry = std::move(polygon->polygon);
    } else if (name == shapetype::kEllipse || name == shapetype::kCircle) {
        if (const auto ellipse = ellipseState(state))
            geometry = *ellipse;
    } else if (name == shapetype::kRectangle) {
        // Rectangles store the same entries as ellipses, so the same reader serves and only the
        // geometry type changes.
        if (const auto box = ellipseState(state))
            geometry = raster::Rectangle{box->pos, box->width, box->height, box->angle};
    } else if (name == shapetype::kRing) {
        if (const auto ring = ringState(state))
            geometry = *ring;
    }
    if (!geometry)
        return std::nullopt;
    return raster::Shape{std::move(*geometry), *inverted};
}

Json ellipseJson(const raster::Ellipse &ellipse)
{
    return Json{
        {"pos", pairJson(ellipse.pos)}, {"size", pairJson({ellipse.width, ellipse.height})}, {"angle", ellipse.angle}};
}

Json polygonJson(const raster::Polygon &polygon, bool closed)
{
    Json points = Json::array();
    for (raster::Point v : polygon.vertices)
        points.push_back(pairJson(v));
    return Json{{"points", std::move(points)}, {"closed", closed}};
}

Json ringJson(const raster::Ring &ring)
{
    return Json{{"unit", ringUnitTag(ring.unit)}, {"radial", rangeJson(ring.radial)}, {"chi", rangeJson(ring.chi)}};
}

std::optional<Json> canonicalState(const Json &state)
{
    // This check must come first: it proves that "type" is a string and that the readers accept
    // the state, which the lookup and the dereferences below rely on. Defaults become explicit, so
    // an ellipse without angle and invert gets 0 and false.
    const auto shape = shapeFromState(state);
    if (!shape)
        return std::nullopt;
    const std::string &type = state["type"].get_ref<const std::string &>();
    Json canonical;
    if (const auto *polygon = std::get_if<raster::Polygon>(&shape->geometry))
        canonical = polygonJson(*polygon, polygonState(state)->closed.value_or(true)); // a new polygon is closed
    else if (const auto *ring = std::get_if<raster::Ring>(&shape->geometry))
        canonical = ringJson(*ring);
    else
        canonical = ellipseJson(*ellipseState(state));
    canonical["type"] = type;
    canonical["invert"] = shape->inverted;
    return canonical;
}

} // namespace ombrix::mask
