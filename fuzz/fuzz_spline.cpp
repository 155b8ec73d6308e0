// Fit2D spline files (the request's "spline" text): any text is refused with a reason or read into a cubic spline
// whose knots and coefficients agree; CR LF line ends read alike; a spline read can be evaluated, grid and pixel
// grid included, without a fault.
#include "fuzzcheck.h"
#include "pixelgrid.h"
#include "spline.h"

#include <cstdint>
#include <string>
#include <string_view>

using ombrix::fuzz::check;

using namespace ombrix::integrate;

namespace {

bool wellFormed(const SplineSurface &s)
{
    return s.knotsX.size() >= 8 && s.knotsY.size() >= 8 &&
           s.coeff.size() == (s.knotsX.size() - 4) * (s.knotsY.size() - 4);
}

bool sameSurface(const SplineSurface &a, const SplineSurface &b)
{
    return a.knotsX == b.knotsX && a.knotsY == b.knotsY && a.coeff == b.coeff;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto parsed = parseSpline(text);

    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto parsedCrlf = parseSpline(crlf);
    check(parsed.index() == parsedCrlf.index());

    if (const auto *error = std::get_if<std::string>(&parsed)) {
        check(!error->empty());
        return 0;
    }
    const Spline &spline = std::get<Spline>(parsed);
    const Spline &again = std::get<Spline>(parsedCrlf);
    check(wellFormed(spline.xDisplacement) && wellFormed(spline.yDisplacement));
    check(sameSurface(spline.xDisplacement, again.xDisplacement) &&
          sameSurface(spline.yDisplacement, again.yDisplacement));

    // Points inside, on the edges of and far outside the knot span.
    const std::vector<double> points = {-1e300, -1.0, 0.0, 0.5, 7.25, 1e3, 1e300};
    check(evaluateGrid(spline.xDisplacement, points, points).size() == points.size() * points.size());

    DetectorModel detector;
    detector.name = "Detector";
    const DetectorModel model = withSpline(detector, spline);
    for (const Binning binning : {Binning{1, 1}, Binning{2, 3}}) {
        const PixelGrid grid = makePixelGrid(model, binning, 3, 4, &spline);
        check(grid.centre1.size() == 12 && grid.corner2.size() == 20 && grid.splineArea.size() == 12);
    }
    return 0;
}
