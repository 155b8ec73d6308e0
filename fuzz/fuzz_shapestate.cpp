// The shape states a mask file's record holds: any JSON must give a shape or nothing, and a shape read has
// the geometry its type names, with finite numbers and a ring that limits something, and a written form that
// reads back to itself.
#include "shapestate.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool finite(ombrix::raster::Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void checkShape(const ombrix::raster::Shape &shape)
{
    std::visit(
        [](const auto &g) {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, ombrix::raster::Polygon>) {
                check(g.vertices.size() >= ombrix::mask::kPolygonMinVertices);
                for (const auto &v : g.vertices)
                    check(finite(v));
            } else if constexpr (std::is_same_v<G, ombrix::raster::Ring>) {
                check(g.radial || g.chi);
            } else {
                check(finite(g.pos) && g.width > 0 && g.height > 0 && std::isfinite(g.angle));
            }
        },
        shape.geometry);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ombrix::Json states = ombrix::Json::parse(text, nullptr, false);
    if (states.is_discarded())
        return 0;
    for (const ombrix::Json &state : states.is_array() ? states : ombrix::Json::array({states})) {
        const auto shape = ombrix::mask::shapeFromState(state);
        if (shape)
            checkShape(*shape);
        // The form the document keeps exists for every state a shape takes, and is its own form.
        const auto canonical = ombrix::mask::canonicalState(state);
        check(canonical.has_value() == shape.has_value());
        if (canonical)
            check(ombrix::mask::canonicalState(*canonical) == canonical);
    }
    return 0;
}
