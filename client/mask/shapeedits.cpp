/*
 * Names an edit by comparing two saved states of a shape: the noun comes from the later state's
 * type, the verb from the first check that matches. The order of the checks matters, because one
 * edit may change several entries.
 */
#include "shapeedits.h"

#include "shapestate.h"

namespace ombrix::mask {

namespace {

// Whether every vertex moved by the same step; both lists are of one length.
bool movedAlike(const Json &before, const Json &after)
{
    const auto step = [&](std::size_t k, std::size_t axis) {
        return after[k][axis].get<double>() - before[k][axis].get<double>();
    };
    // Steps are compared exactly with the first vertex's: (0, 0), (4, 0) becoming (1, 2), (5, 2)
    // gives (1, 2) twice, a move.
    for (std::size_t k = 1; k < before.size(); ++k)
        if (step(k, 0) != step(0, 0) || step(k, 1) != step(0, 1))
            return false;
    return true;
}

} // namespace

std::string shapeNoun(const std::string &type)
{
    if (type == shapetype::kPolygon)
        return "polygon";
    if (type == shapetype::kCircle)
        return "circle";
    if (type == shapetype::kRectangle)
        return "rectangle";
    if (type == shapetype::kRing)
        return "ring";
    return "ellipse";
}

std::string shapeEditText(const Json &before, const Json &after)
{
    const std::string type = after.value("type", std::string());
    const auto named = [&](const char *verb) {
        std::string text(verb);
        text += ' ';
        text += shapeNoun(type);
        return text;
    };
    const auto differs = [&](const char *key) { return before.value(key, Json()) != after.value(key, Json()); };
    if (differs("invert"))
        return named("Invert");
    if (type == shapetype::kRing)
        return named("Edit");
    if (differs("angle"))
        return named("Turn");
    if (differs("size"))
        return named("Resize");
    if (differs("points")) {
        const Json &a = before.value("points", Json::array()), &b = after.value("points", Json::array());
        // The lengths are compared first because movedAlike indexes both lists by the length of
        // the earlier one.
        if (a.size() != b.size() || a.empty() || !movedAlike(a, b))
            return named("Reshape");
    }
    // The fallback: "pos" is never compared, so a resize that also shifts it is still named by its
    // size.
    return named("Move");
}

} // namespace ombrix::mask
