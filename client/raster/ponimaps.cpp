/*
 * Checks a PONI text and wraps its geometry in a function that computes one axis map at a time,
 * which ScatteringMaps is given as its source. Parsing happens at once, so a bad text is reported
 * before any map is computed.
 */
#include "ponimaps.h"

#include "geometry.h"
#include "poni.h"

#include <mutex>

namespace ombrix::raster {

std::variant<std::shared_ptr<const ScatteringMaps>, std::string> mapsFromPoni(std::string_view poniText,
                                                                              std::size_t rows, std::size_t cols)
{
    auto parsed = integrate::parsePoni(poniText);
    if (const auto *error = std::get_if<std::string>(&parsed))
        return *error;
    // Azimuth comes with every radial map; the first one computed keeps it for a later sector. Axes may be
    // computed on different threads, hence the lock.
    struct Kept
    {
        std::mutex lock;
        std::optional<std::vector<double>> chi;
    };
    // The mutex can be neither copied nor moved, so it sits behind a shared pointer and the lambda
    // holding it can still be moved.
    auto kept = std::make_shared<Kept>();
    auto source = [geometry = std::get<integrate::Geometry>(std::move(parsed)), rows, cols,
                   kept](Axis axis) -> std::optional<std::vector<double>> {
        if (axis == Axis::ChiDeg) {
            // Held for the lookup only, not while maps are computed, so threads working on
            // different axes do not wait for each other's computation.
            const std::lock_guard hold(kept->lock);
            if (kept->chi)
                return std::move(*kept->chi);
        }
        // ChiDeg also ends up as TwoThetaDeg; its radial half is then dropped, as only the azimuth
        // is returned.
        const integrate::Unit unit = axis == Axis::QnmInv  ? integrate::Unit::QnmInv
                                     : axis == Axis::QAInv ? integrate::Unit::QAInv
                                                           : integrate::Unit::TwoThetaDeg;
        auto maps = integrate::centreMaps(geometry, rows, cols, unit);
        auto *computed = std::get_if<integrate::CentreMaps>(&maps);
        // The reason for a failure is not passed on; the caller just gets no map for this axis.
        if (!computed)
            return std::nullopt;
        if (axis == Axis::ChiDeg)
            return std::move(computed->chiDeg);
        const std::lock_guard hold(kept->lock);
        kept->chi = std::move(computed->chiDeg);
        return std::move(computed->radial);
    };
    return std::make_shared<const ScatteringMaps>(rows, cols, std::move(source));
}

// Uses the same parser as mapsFromPoni, so both reject the same texts with the same reason, but
// computes no maps.
std::optional<std::string> poniError(std::string_view poniText)
{
    auto parsed = integrate::parsePoni(poniText);
    if (const auto *error = std::get_if<std::string>(&parsed))
        return *error;
    return std::nullopt;
}

} // namespace ombrix::raster
