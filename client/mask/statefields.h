// Reading the geometry entries of a saved shape state without trusting the file it came from: a wrong
// kind or a number that is not finite gives nothing instead of throwing.
#pragma once

#include "shapes.h"
#include "wire.h"

#include <optional>
#include <vector>

namespace ombrix::mask {

std::optional<double> finiteNumber(const Json &state, const char *key);
std::optional<raster::Point> numberPair(const Json &value);
std::optional<raster::Point> numberPair(const Json &state, const char *key);
// A list of at least `minimum` pairs.
std::optional<std::vector<raster::Point>> pairList(const Json &state, const char *key, std::size_t minimum);

Json pairJson(raster::Point p);

} // namespace ombrix::mask
