// The scattering maps of an image from a PONI geometry, computed by the integration engine's own
// geometry code, so that a ring in the editor masks exactly the pixels the engine puts in that range.
#pragma once

#include "scatteringmaps.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ombrix::raster {

// The maps of a rows x cols image under the geometry of `poniText`, each axis computed on first use; the
// reason when the text is not a usable PONI. The distortion spline a PONI may name is not applied.
std::variant<std::shared_ptr<const ScatteringMaps>, std::string> mapsFromPoni(std::string_view poniText,
                                                                              std::size_t rows, std::size_t cols);

// Why the text is not a usable PONI geometry; nothing when it is.
std::optional<std::string> poniError(std::string_view poniText);

} // namespace ombrix::raster
