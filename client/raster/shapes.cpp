/*
 * Converts between a shape's own turned axes and image coordinates, and tests points against
 * shapes. turnOf() supplies the rotation for both directions, with toLocal() the inverse of
 * toImage(). The ellipse test works in local axes, the polygon test directly in image coordinates.
 */
#include "shapes.h"

#include <cmath>

namespace ombrix::raster {

Turn turnOf(double degrees)
{
    double quarter = 0;
    if (std::modf(degrees / 90.0, &quarter) == 0.0 && std::isfinite(degrees)) {
        // fmod keeps the sign, so 4 is added before the last % 4: -90 degrees gives quarter -1,
        // then 3, and the turn {0, -1}.
        switch (static_cast<int>(std::fmod(quarter, 4.0) + 4.0) % 4) {
        case 0:
            return {1, 0};
        case 1:
            return {0, 1};
        case 2:
            return {-1, 0};
        default:
            return {0, -1};
        }
    }
    const double radians = degrees * (M_PI / 180.0);
    return {std::cos(radians), std::sin(radians)};
}

Point toImage(const Ellipse &ellipse, Point local)
{
    const Turn t = turnOf(ellipse.angle);
    return {ellipse.pos.x + local.x * t.cos - local.y * t.sin, ellipse.pos.y + local.x * t.sin + local.y * t.cos};
}

Point toLocal(const Ellipse &ellipse, Point image)
{
    const Turn t = turnOf(ellipse.angle);
    const double dx = image.x - ellipse.pos.x;
    const double dy = image.y - ellipse.pos.y;
    return {dx * t.cos + dy * t.sin, -dx * t.sin + dy * t.cos};
}

Polygon cornersOf(const Rectangle &r)
{
    const Ellipse box{r.pos, r.width, r.height, r.angle};
    return {{toImage(box, {0, 0}), toImage(box, {r.width, 0}), toImage(box, {r.width, r.height}),
             toImage(box, {0, r.height})}};
}

bool contains(const Ellipse &ellipse, Point p)
{
    const Point local = toLocal(ellipse, p);
    // Scaled so that the rim becomes the unit circle: width 10 takes local x of 0, 5 and 10 to -1,
    // 0 and 1.
    const double u = local.x / (ellipse.width / 2) - 1;
    const double v = local.y / (ellipse.height / 2) - 1;
    return std::sqrt(u * u + v * v) < 1;
}

bool contains(const Polygon &polygon, Point p)
{
    const auto &v = polygon.vertices;
    bool inside = false;
    for (std::size_t k = 0, n = v.size(); k < n; ++k) {
        const Point a = v[k];
        const Point b = v[(k + 1) % n];
        // The half-open comparison counts a vertex shared by two edges once, and skips edges with
        // a.x == b.x before they could divide by zero.
        if ((a.x <= p.x) != (b.x <= p.x) && a.y + (p.x - a.x) * (b.y - a.y) / (b.x - a.x) <= p.y)
            inside = !inside;
    }
    return inside;
}

} // namespace ombrix::raster
