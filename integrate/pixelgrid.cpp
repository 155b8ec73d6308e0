#include "pixelgrid.h"

namespace ombrix::integrate {

namespace {

// Positions k + offset for k = 0..count-1, in frame pixels.
std::vector<double> steps(std::size_t count, double offset)
{
    std::vector<double> out(count);
    for (std::size_t k = 0; k < count; ++k)
        out[k] = double(k) + offset;
    return out;
}

// The displacement surface of the spline binned by (bx, by), at the frame-pixel positions xs and ys, in frame
// pixels: pyFAI bins a spline by dividing its knots by the binning and its x (y) coefficients by bx (by), which is
// the unbinned surface at (bx x, by y) divided by the binning along the displacement's own axis.
std::vector<double> displacement(const SplineSurface &surface, double bx, double by, std::vector<double> xs,
                                 std::vector<double> ys, double along)
{
    for (double &x : xs)
        x *= bx;
    for (double &y : ys)
        y *= by;
    std::vector<double> values = evaluateGrid(surface, xs, ys);
    if (along != 1.0)
        for (double &v : values)
            v /= along;
    return values;
}

// Fills a rows x cols pair of position arrays: size1 * (i + offset + d1[i, j]) and size2 * (j + offset + d2[i, j]),
// with d1, d2 omitted (zero) when empty.
void fillPositions(std::size_t rows, std::size_t cols, double offset, double size1, double size2,
                   const std::vector<double> &d1, const std::vector<double> &d2, std::vector<double> &p1,
                   std::vector<double> &p2)
{
    p1.resize(rows * cols);
    p2.resize(rows * cols);
    std::vector<double> along2(cols);
    for (std::size_t j = 0; j < cols; ++j)
        along2[j] = double(j) + offset;
    for (std::size_t i = 0; i < rows; ++i) {
        const double along1 = double(i) + offset;
        double *out1 = &p1[i * cols], *out2 = &p2[i * cols];
        if (d1.empty()) {
            const double position1 = size1 * along1;
            for (std::size_t j = 0; j < cols; ++j) {
                out1[j] = position1;
                out2[j] = size2 * along2[j];
            }
        } else {
            const double *dy = &d1[i * cols], *dx = &d2[i * cols];
            for (std::size_t j = 0; j < cols; ++j) {
                out1[j] = size1 * (along1 + dy[j]);
                out2[j] = size2 * (along2[j] + dx[j]);
            }
        }
    }
}

} // namespace

DetectorModel withSpline(const DetectorModel &model, const Spline &spline)
{
    DetectorModel out = model;
    // pyFAI: pixel2, pixel1 = spline.getPixelSize() (micrometres along x, then y); shape int(ymax - ymin),
    // int(xmax - xmin).
    out.pixel1 = spline.pixelSizeY * 1.0e-6;
    out.pixel2 = spline.pixelSizeX * 1.0e-6;
    out.rows = std::size_t(spline.ymax - spline.ymin);
    out.cols = std::size_t(spline.xmax - spline.xmin);
    return out;
}

PixelGrid makePixelGrid(const DetectorModel &model, Binning binning, std::size_t rows, std::size_t cols,
                        const Spline *spline)
{
    PixelGrid grid;
    grid.rows = rows;
    grid.cols = cols;
    const double b1 = double(binning.b1), b2 = double(binning.b2);
    if (!spline) {
        fillPositions(rows, cols, 0.5, model.pixel1 * b1, model.pixel2 * b2, {}, {}, grid.centre1, grid.centre2);
        fillPositions(rows + 1, cols + 1, 0.0, model.pixel1 * b1, model.pixel2 * b2, {}, {}, grid.corner1,
                      grid.corner2);
        return grid;
    }

    // As pyFAI's Spline.bin then getPixelSize: (binning * micrometres) * 1e-6.
    const double size1 = (b1 * spline->pixelSizeY) * 1.0e-6, size2 = (b2 * spline->pixelSizeX) * 1.0e-6;
    const SplineSurface &sx = spline->xDisplacement, &sy = spline->yDisplacement;
    const std::vector<double> centresX = steps(cols, 0.5), centresY = steps(rows, 0.5);
    const std::vector<double> cornersX = steps(cols + 1, 0.0), cornersY = steps(rows + 1, 0.0);

    fillPositions(rows, cols, 0.5, size1, size2, displacement(sy, b2, b1, centresX, centresY, b1),
                  displacement(sx, b2, b1, centresX, centresY, b2), grid.centre1, grid.centre2);
    fillPositions(rows + 1, cols + 1, 0.0, size1, size2, displacement(sy, b2, b1, cornersX, cornersY, b1),
                  displacement(sx, b2, b1, cornersX, cornersY, b2), grid.corner1, grid.corner2);

    // pyFAI's solid-angle factor for a spline (geometry.py diffSolidAngle): the pixel's width after distortion,
    // (1 + dx(right edge) - dx(left edge)) at the row's centre, times its height likewise, in pixels.
    const std::vector<double> edgesX = displacement(sx, b2, b1, cornersX, centresY, b2);
    const std::vector<double> edgesY = displacement(sy, b2, b1, centresX, cornersY, b1);
    grid.splineArea.resize(rows * cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const double width = 1.0 + edgesX[i * (cols + 1) + j + 1] - edgesX[i * (cols + 1) + j];
            const double height = 1.0 + edgesY[(i + 1) * cols + j] - edgesY[i * cols + j];
            grid.splineArea[i * cols + j] = width * height;
        }
    return grid;
}

} // namespace ombrix::integrate
