// From a decoded int32 detector frame to the 8-bit image on screen: automatic levels, the level mapping
// into the display buffer, and one paint of the view, for a Pilatus-2M-sized and an Eiger-16M-sized
// frame. A copy of the frame into memory already in use is the yardstick, so that the ratios hold on a
// noisy machine; the memory figures are the display buffer and the growth of the resident set.
#include "benchutil.h"
#include "imageitem.h"
#include "imageview.h"
#include "levelmap.h"
#include "tools.h"
#include "zoompanview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace ombrix;
using namespace ombrix::kit;

namespace {

// Counts around 100 with module gaps of -1 and a few hot pixels, like a real detector frame.
NdArray frame(std::size_t rows, std::size_t cols)
{
    NdArray image(DType::Int32, {rows, cols});
    std::int32_t *v = image.data<std::int32_t>();
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            state = state * 1664525u + 1013904223u;
            const bool gap = i % 514 >= 512 || j % 1030 >= 1028;
            v[i * cols + j] = gap ? -1 : (state >> 28) == 15 && (state & 0xfff) == 0 ? 5000000 : 80 + (state >> 26);
        }
    return image;
}

Levels automatic(const NdArray &image)
{
    const auto [black, white] = autoLevels(image);
    return {black, white};
}

void run(const char *label, std::size_t rows, std::size_t cols)
{
    const NdArray image = frame(rows, cols);
    std::vector<std::int32_t> copy(image.size());
    const std::int32_t *src = image.data<std::int32_t>();
    const double yardstick = bench::bestMilliseconds([&] { std::memcpy(copy.data(), src, image.nbytes()); }, 9);

    const double levels = bench::bestMilliseconds([&] { automatic(image); }, 7);
    const double range = bench::bestMilliseconds([&] { valueRange(image); }, 7);

    const double before = bench::statusMiB("VmRSS:");
    ImageItem item;
    const double first = bench::bestMilliseconds([&] { item.setImage(image, automatic(image)); }, 1);
    const double grown = bench::statusMiB("VmRSS:") - before;
    const double mapOnly = bench::bestMilliseconds([&] { item.setLevels({-10, double(item.levels().white) + 1}); }, 7);
    const double whole = bench::bestMilliseconds([&] { item.setImage(image, automatic(image)); }, 7);

    // One paint of a 1000 x 1000 view showing the whole frame.
    ImageView view;
    view.view()->setFixedSize(1000, 1000);
    view.show();
    QApplication::processEvents();
    view.setImage(image);
    QImage screen(1000, 1000, QImage::Format_RGB32);
    const double paint = bench::bestMilliseconds(
        [&] {
            QPainter painter(&screen);
            view.view()->render(&painter);
        },
        7);

    const double mb = double(image.size()) / 1e6;
    std::printf("%s frame %zu x %zu (%.1f M pixels, %.0f MB of int32)\n", label, rows, cols, mb, image.nbytes() / 1e6);
    std::printf("  copy of the frame (yardstick)          %7.2f ms\n", yardstick);
    std::printf("  autoLevels                             %7.2f ms  %5.2f x copy\n", levels, levels / yardstick);
    std::printf("  level mapping alone (buffer reused)    %7.2f ms  %5.2f x copy\n", mapOnly, mapOnly / yardstick);
    std::printf("  autoLevels + mapping (buffer reused)   %7.2f ms  %5.2f x copy   <- a new result of the same shape\n",
                whole, whole / yardstick);
    std::printf("  autoLevels + mapping, first frame      %7.2f ms  (fresh display buffer)\n", first);
    std::printf("  value range (the plot's flatness test) %7.2f ms  %5.2f x copy\n", range, range / yardstick);
    std::printf("  paint of a 1000 x 1000 view            %7.2f ms\n", paint);
    std::printf("  display buffer %.1f MB (8 bits a pixel); resident set grew %.1f MiB on the first frame\n\n",
                double(item.displayImage().sizeInBytes()) / 1e6, grown);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    run("Pilatus 2M", 1679, 1475);
    run("Eiger 16M", 4362, 4148);
    return 0;
}
