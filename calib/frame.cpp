/*
 * Turns an image, a detector model and an optional mask into a frame, and reads intensities and
 * noise from it. Every reason to leave a pixel out is merged into one validity map when the frame
 * is made; the values of excluded pixels stay in place, so readers must check the map, as the
 * interpolation and the noise estimate here do.
 */
#include "frame.h"

#include <algorithm>
#include <cmath>

namespace ombrix::calib {

std::optional<double> Frame::sample(double row, double col) const
{
    if (!inside(row, col))
        return std::nullopt;
    // The upper corner stops one short of the last row, so the far edge still has a neighbour:
    // with 100 rows, row 99 gives r0 = 98 and a fraction of 1. With a single row both corners
    // coincide.
    const std::size_t r0 = std::min(std::size_t(row), rows > 1 ? rows - 2 : 0);
    const std::size_t c0 = std::min(std::size_t(col), cols > 1 ? cols - 2 : 0);
    const std::size_t r1 = std::min(r0 + 1, rows - 1), c1 = std::min(c0 + 1, cols - 1);
    const std::size_t k00 = r0 * cols + c0, k01 = r0 * cols + c1, k10 = r1 * cols + c0, k11 = r1 * cols + c1;
    if (!(valid[k00] && valid[k01] && valid[k10] && valid[k11]))
        return std::nullopt;
    const double fr = row - double(r0), fc = col - double(c0);
    return (1 - fr) * ((1 - fc) * values[k00] + fc * values[k01]) + fr * ((1 - fc) * values[k10] + fc * values[k11]);
}

std::variant<Frame, std::string> makeFrame(const NdArray &image, const integrate::DetectorModel &detector,
                                           const NdArray *mask)
{
    if (image.ndim() != 2)
        return std::string("the frame is not a 2-D image");
    Frame frame;
    frame.rows = image.shape()[0];
    frame.cols = image.shape()[1];
    const auto binning = integrate::fitFrameShape(detector, frame.rows, frame.cols);
    if (const auto *error = std::get_if<std::string>(&binning))
        return *error;
    const integrate::Binning bin = std::get<integrate::Binning>(binning);
    frame.pixel1 = detector.pixel1 * double(bin.b1);
    frame.pixel2 = detector.pixel2 * double(bin.b2);
    // Written as negations so that a NaN size is refused along with zero and negative ones.
    if (!(frame.pixel1 > 0) || !(frame.pixel2 > 0))
        return std::string("the detector gives no pixel size");
    // Must come before the mask is read, since the loop below takes as many elements from it as
    // the image has.
    if (mask && (mask->ndim() != 2 || mask->shape() != image.shape()))
        return std::string("the mask's shape differs from the frame's");

    const std::size_t n = frame.rows * frame.cols;
    frame.values.resize(n);
    frame.valid.assign(n, 1);
    dispatchDType(image.dtype(), [&](auto tag) {
        using T = decltype(tag);
        const T *data = image.data<T>();
        for (std::size_t k = 0; k < n; ++k)
            frame.values[k] = static_cast<float>(data[k]);
    });
    const std::vector<std::uint8_t> gaps = integrate::gapMask(detector, bin);
    std::vector<std::uint8_t> masked(n, 0);
    if (mask)
        dispatchDType(mask->dtype(), [&](auto tag) {
            using T = decltype(tag);
            const T *data = mask->data<T>();
            // A NaN in a floating-point mask compares unequal to zero and so masks its pixel.
            for (std::size_t k = 0; k < n; ++k)
                masked[k] = data[k] != T{};
        });
    std::size_t usable = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float v = frame.values[k];
        const bool ok =
            std::isfinite(v) && !(detector.negativeIsInvalid && v < 0) && !masked[k] && !(!gaps.empty() && gaps[k]);
        frame.valid[k] = ok;
        usable += ok;
    }
    if (usable == 0)
        return std::string("the frame has no valid pixel");
    return frame;
}

double pixelNoise(const Frame &frame)
{
    std::vector<float> differences;
    // Thins large frames: 2048 x 2048 pixels give a step of 10, and fewer than 800000 pairs are
    // ever compared.
    const std::size_t step = std::max<std::size_t>(1, frame.rows * frame.cols / 400000);
    // The last pixel of a row is skipped, as its successor in memory starts the next row.
    for (std::size_t k = 0; k + 1 < frame.values.size(); k += step)
        if ((k + 1) % frame.cols != 0 && frame.valid[k] && frame.valid[k + 1])
            differences.push_back(std::fabs(frame.values[k + 1] - frame.values[k]));
    if (differences.empty())
        return 1e-12;
    auto middle = differences.begin() + std::ptrdiff_t(differences.size() / 2);
    std::nth_element(differences.begin(), middle, differences.end());
    // For Gaussian noise the median absolute difference of two pixels is 0.954 σ.
    return std::max(double(*middle) / 0.954, 1e-12);
}

} // namespace ombrix::calib
