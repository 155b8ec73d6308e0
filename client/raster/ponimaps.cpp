#include "ponimaps.h"

#include "geometry.h"
#include "poni.h"

namespace ombrix::raster {

std::variant<std::shared_ptr<const ScatteringMaps>, std::string> mapsFromPoni(std::string_view poniText,
                                                                              std::size_t rows, std::size_t cols)
{
    auto parsed = integrate::parsePoni(poniText);
    if (const auto *error = std::get_if<std::string>(&parsed))
        return *error;
    // Azimuth comes with every radial map; the first one computed keeps it for a later sector.
    auto chi = std::make_shared<std::optional<std::vector<double>>>();
    auto source = [geometry = std::get<integrate::Geometry>(std::move(parsed)), rows, cols,
                   chi](Axis axis) -> std::optional<std::vector<double>> {
        if (axis == Axis::ChiDeg && *chi)
            return std::move(**chi);
        const integrate::Unit unit = axis == Axis::QnmInv  ? integrate::Unit::QnmInv
                                     : axis == Axis::QAInv ? integrate::Unit::QAInv
                                                           : integrate::Unit::TwoThetaDeg;
        auto maps = integrate::centreMaps(geometry, rows, cols, unit);
        auto *computed = std::get_if<integrate::CentreMaps>(&maps);
        if (!computed)
            return std::nullopt;
        if (axis == Axis::ChiDeg)
            return std::move(computed->chiDeg);
        *chi = std::move(computed->chiDeg);
        return std::move(computed->radial);
    };
    return std::make_shared<const ScatteringMaps>(rows, cols, std::move(source));
}

std::optional<std::string> poniError(std::string_view poniText)
{
    auto parsed = integrate::parsePoni(poniText);
    if (const auto *error = std::get_if<std::string>(&parsed))
        return *error;
    return std::nullopt;
}

} // namespace ombrix::raster
