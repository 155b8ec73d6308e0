// Mask shapes as plain data, in image coordinates: x runs along the image array's first axis and y along
// its second, and pixel (i, j) covers [i, i + 1) x [j, j + 1), so its centre is (i + 0.5, j + 0.5).
#pragma once

#include <optional>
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

// A rectangle placed like an ellipse: its own rectangle from `pos` over width and height, turned by `angle`.
struct Rectangle
{
    Point pos;
    double width = 0;
    double height = 0;
    double angle = 0;
};

// The scattering coordinates a ring is drawn in (tags "t", "q", "a" as in job requests, "chi" for the
// azimuth), each in its display unit: degrees, nm^-1, Angstrom^-1, degrees.
enum class Axis
{
    TwoThetaDeg,
    QnmInv,
    QAInv,
    ChiDeg,
};

struct Range
{
    double low = 0;
    double high = 0;
};

// The pixels whose centre lies in a range of a scattering coordinate: a ring in 2theta or q, limited to
// an arc of azimuth when `chi` is given; without `radial`, a sector of azimuth alone. Both ends are
// included; the azimuth follows the arc rule of job requests (from chi.low up to chi.high, modulo 360).
struct Ring
{
    Axis unit = Axis::QnmInv; // the unit of `radial`; never ChiDeg
    std::optional<Range> radial;
    std::optional<Range> chi;
};

using Geometry = std::variant<Polygon, Ellipse, Rectangle, Ring>;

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
// The rectangle as a polygon of its four corners.
Polygon cornersOf(const Rectangle &rectangle);

// The inside tests that decide coverage. Both are strict on the ellipse's rim; the polygon counts a point
// on a left or upper edge as inside and one on a right or lower edge as outside, so two polygons that
// share an edge never both cover a pixel centre lying on it.
bool contains(const Ellipse &ellipse, Point p);
bool contains(const Polygon &polygon, Point p);

} // namespace ombrix::raster
