// Mask shapes as plain data, in image coordinates: x runs along the image array's first axis and y along
// its second, and pixel (i, j) covers [i, i + 1) x [j, j + 1), so its centre is (i + 0.5, j + 0.5).
#pragma once

#include <variant>
#include <vector>

namespace ombrix::raster {

struct Point
{
    double x = 0;
    double y = 0;
};

// A closed polygon. Its inside follows the even-odd rule, the rule by which the editor fills it.
struct Polygon
{
    std::vector<Point> vertices;
};

// An ellipse inscribed in its own rectangle: `pos` is the rectangle's first corner, width and height its
// extents along the shape's own axes, and `angle` the turn of those axes about `pos`, in degrees,
// clockwise on screen (the way Qt turns items, with y pointing down).
struct Ellipse
{
    Point pos;
    double width = 0;
    double height = 0;
    double angle = 0;
};

using Geometry = std::variant<Polygon, Ellipse>;

struct Shape
{
    Geometry geometry;
    bool inverted = false; // masks what lies outside the shape instead of what lies inside
};

// Cosine and sine of an angle in degrees; quarter turns give exact values, so a shape turned by 90 degrees
// covers exactly the pixels it shows.
struct Turn
{
    double cos = 1;
    double sin = 0;
};
Turn turnOf(double degrees);

// A point of the ellipse's own axes (measured from `pos`) in image coordinates, and back.
Point toImage(const Ellipse &ellipse, Point local);
Point toLocal(const Ellipse &ellipse, Point image);

// The inside tests that decide coverage. Both are strict on the ellipse's rim; the polygon counts a point
// on a left or upper edge as inside and one on a right or lower edge as outside, so two polygons that
// share an edge never both cover a pixel centre lying on it.
bool contains(const Ellipse &ellipse, Point p);
bool contains(const Polygon &polygon, Point p);

} // namespace ombrix::raster
