/*
 * Checks Json entries from the inside out: single numbers, then pairs, then lists of pairs. Each
 * level tests the kind before converting and hands a failure up as an empty result.
 */
#include "statefields.h"

#include <cmath>

namespace ombrix::mask {

namespace {

std::optional<double> finite(const Json &value)
{
    // Nothing is converted: the string "3" or the value true is refused.
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// The pointer leads into `state`, so it is valid only while that lives unchanged.
const Json *member(const Json &state, const char *key)
{
    if (!state.is_object())
        return nullptr;
    const auto it = state.find(key);
    return it == state.end() ? nullptr : &*it;
}

} // namespace

std::optional<double> finiteNumber(const Json &state, const char *key)
{
    const Json *value = member(state, key);
    return value ? finite(*value) : std::nullopt;
}

std::optional<raster::Point> numberPair(const Json &value)
{
    // Exactly two elements are required, so [1, 2, 3] is refused rather than cut short.
    if (!value.is_array() || value.size() != 2)
        return std::nullopt;
    const auto x = finite(value[0]);
    const auto y = finite(value[1]);
    if (!x || !y)
        return std::nullopt;
    return raster::Point{*x, *y};
}

std::optional<raster::Point> numberPair(const Json &state, const char *key)
{
    const Json *value = member(state, key);
    return value ? numberPair(*value) : std::nullopt;
}

std::optional<std::vector<raster::Point>> pairList(const Json &state, const char *key, std::size_t minimum)
{
    const Json *value = member(state, key);
    if (!value || !value->is_array() || value->size() < minimum)
        return std::nullopt;
    std::vector<raster::Point> points;
    points.reserve(value->size());
    // One bad pair refuses the whole list; skipping it would silently change the polygon.
    for (const Json &item : *value) {
        const auto p = numberPair(item);
        if (!p)
            return std::nullopt;
        points.push_back(*p);
    }
    return points;
}

Json pairJson(raster::Point p)
{
    return Json::array({p.x, p.y});
}

} // namespace ombrix::mask
