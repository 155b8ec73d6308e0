#include "pixelgrid.h"

#include "allocator.h"

#include <algorithm>

namespace ombrix::integrate {

namespace {

// The four position arrays and, with a spline, the area factor: large, so advised for huge pages before the first
// write (see prefaultLargeBuffer).
void allocate(PixelGrid &grid, bool withArea)
{
    const std::size_t pixels = grid.rows * grid.cols, corners = (grid.rows + 1) * (grid.cols + 1);
    grid.centre1 = hugePageVector<double>(pixels);
    grid.centre2 = hugePageVector<double>(pixels);
    grid.corner1 = hugePageVector<double>(corners);
    grid.corner2 = hugePageVector<double>(corners);
    if (withArea)
        grid.splineArea = hugePageVector<double>(pixels);
}

// size * (k + offset) for k < count.
std::vector<double> positions(std::size_t count, double offset, double size)
{
    std::vector<double> out(count);
    for (std::size_t k = 0; k < count; ++k)
        out[k] = size * (double(k) + offset);
    return out;
}

void fillRegular(PixelGrid &grid, double size1, double size2)
{
    const std::size_t rows = grid.rows, cols = grid.cols;
    const std::vector<double> centres2 = positions(cols, 0.5, size2), corners2 = positions(cols + 1, 0.0, size2);
    for (std::size_t i = 0; i <= rows; ++i) {
        if (i < rows) {
            std::fill_n(&grid.centre1[i * cols], cols, size1 * (double(i) + 0.5));
            std::copy(centres2.begin(), centres2.end(), &grid.centre2[i * cols]);
        }
        std::fill_n(&grid.corner1[i * (cols + 1)], cols + 1, size1 * double(i));
        std::copy(corners2.begin(), corners2.end(), &grid.corner2[i * (cols + 1)]);
    }
}

// pyFAI bins a spline by dividing its knots by the binning and its x (y) coefficients by bx (by): the binned
// displacement at frame position (x, y) is the unbinned one at (bx x, by y) divided by bx (by). The frame pixel
// at (i, j) then lies at size1 * (i + offset + dy), size2 * (j + offset + dx).
void fillDistorted(PixelGrid &grid, const Spline &spline, double b1, double b2, double size1, double size2)
{
    const std::size_t rows = grid.rows, cols = grid.cols;
    const std::vector<double> centresX = positions(cols, 0.5, b2), cornersX = positions(cols + 1, 0.0, b2);
    SplineRows dxAtCentres(spline.xDisplacement, centresX), dyAtCentres(spline.yDisplacement, centresX);
    SplineRows dxAtCorners(spline.xDisplacement, cornersX), dyAtCorners(spline.yDisplacement, cornersX);
    std::vector<double> dx(cols + 1), dy(cols + 1), dyAbove(cols), dyBelow(cols);

    // Rows through the pixel centres: the centres, and the pixel widths (pyFAI's diffSolidAngle takes the
    // x displacement at the left and right edges, at the row's centre).
    for (std::size_t i = 0; i < rows; ++i) {
        const double y = b1 * (double(i) + 0.5);
        dxAtCentres.evaluate(y, dx.data());
        dyAtCentres.evaluate(y, dy.data());
        double *c1 = &grid.centre1[i * cols], *c2 = &grid.centre2[i * cols];
        for (std::size_t j = 0; j < cols; ++j) {
            c1[j] = size1 * (double(i) + 0.5 + dy[j] / b1);
            c2[j] = size2 * (double(j) + 0.5 + dx[j] / b2);
        }
        dxAtCorners.evaluate(y, dx.data());
        double *area = &grid.splineArea[i * cols];
        for (std::size_t j = 0; j < cols; ++j)
            area[j] = 1.0 + (dx[j + 1] - dx[j]) / b2;
    }
    // Rows through the corners: the corners, and the pixel heights (the y displacement at the top and bottom
    // edges, at the column's centre).
    for (std::size_t i = 0; i <= rows; ++i) {
        const double y = b1 * double(i);
        dxAtCorners.evaluate(y, dx.data());
        dyAtCorners.evaluate(y, dy.data());
        double *c1 = &grid.corner1[i * (cols + 1)], *c2 = &grid.corner2[i * (cols + 1)];
        for (std::size_t j = 0; j <= cols; ++j) {
            c1[j] = size1 * (double(i) + dy[j] / b1);
            c2[j] = size2 * (double(j) + dx[j] / b2);
        }
        dyAtCentres.evaluate(y, dyBelow.data());
        if (i > 0) {
            double *area = &grid.splineArea[(i - 1) * cols];
            for (std::size_t j = 0; j < cols; ++j)
                area[j] *= 1.0 + (dyBelow[j] - dyAbove[j]) / b1;
        }
        std::swap(dyAbove, dyBelow);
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
    allocate(grid, spline != nullptr);
    const double b1 = double(binning.b1), b2 = double(binning.b2);
    if (spline)
        // As pyFAI's Spline.bin then getPixelSize: (binning * micrometres) * 1e-6.
        fillDistorted(grid, *spline, b1, b2, (b1 * spline->pixelSizeY) * 1.0e-6, (b2 * spline->pixelSizeX) * 1.0e-6);
    else
        fillRegular(grid, model.pixel1 * b1, model.pixel2 * b2);
    return grid;
}

} // namespace ombrix::integrate
