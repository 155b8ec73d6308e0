// Mask rasterisation on an Eiger-16M-sized frame: ten shapes (one inverted) and both thresholds, beside the
// floor that no rasteriser can beat (filling a fresh mask and one threshold pass over the frame) and beside
// a per-pixel inside test of every shape, the approach that scanline filling replaces. Then the same with
// a ring in q, a rectangle, a base mask and grow by one added, and the ".omsk" file that Apply writes.
#include "benchutil.h"
#include "maskarray.h"
#include "maskfile.h"
#include "ponimaps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace ombrix;
using namespace ombrix::raster;

namespace {

constexpr std::size_t kRows = 4362, kCols = 4148;

// Counts around 100 with module gaps of -1 and a few hot pixels, like a real detector frame.
NdArray frame()
{
    NdArray image(DType::Int32, {kRows, kCols});
    std::int32_t *v = image.data<std::int32_t>();
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < kRows; ++i)
        for (std::size_t j = 0; j < kCols; ++j) {
            state = state * 1664525u + 1013904223u;
            const bool gap = i % 514 >= 512 || j % 1030 >= 1028;
            v[i * kCols + j] = gap ? -1 : (state >> 28) == 15 && (state & 0xfff) == 0 ? 5000000 : 80 + (state >> 26);
        }
    return image;
}

std::vector<Shape> shapes()
{
    const double cx = kRows / 2.0, cy = kCols / 2.0;
    return {
        {Ellipse{{cx - 2000, cy - 1950}, 4000, 3900, 0}, true}, // the usable disc; the corners are masked
        {Ellipse{{cx - 60, cy - 60}, 120, 120, 0}, false},      // beam stop
        {Polygon{{{cx, cy}, {cx - 40, cy + 2100}, {cx + 40, cy + 2100}}}, false}, // beam stop arm
        {Polygon{{{300, 300}, {1500, 500}, {1300, 1600}, {700, 1900}, {250, 1100}}}, false},
        {Polygon{{{2600, 200}, {4100, 250}, {4000, 1500}, {3100, 1700}}}, false},
        {Ellipse{{2500, 2600}, 1500, 700, 35}, false},
        {Ellipse{{500, 2500}, 1200, 500, -20}, false},
        {Ellipse{{1200, 1500}, 500, 500, 0}, false},
        {Ellipse{{3300, 3000}, 450, 450, 0}, false},
        {Polygon{{{1800, 3200}, {2600, 3300}, {2400, 4000}, {1700, 4100}, {1500, 3600}, {1900, 3500}}}, false},
    };
}

} // namespace

int main()
{
    const NdArray image = frame();
    const std::vector<Shape> all = shapes();
    const Thresholds both{0, 1000000};

    std::optional<NdArray> mask;
    // The first call writes into pages the process never touched; later ones get recycled memory.
    const double first = bench::bestMilliseconds([&] { mask = makeMaskArray(image, all, both); }, 1);
    const double full = bench::bestMilliseconds([&] { mask = makeMaskArray(image, all, both); }, 7);
    std::size_t masked = 0;
    for (std::size_t k = 0; k < mask->size(); ++k)
        masked += mask->data<std::int8_t>()[k] != 0;

    const double shapesOnly = bench::bestMilliseconds([&] { mask = makeMaskArray(image, all, {}); }, 7);
    const double floor = bench::bestMilliseconds(
        [&] {
            NdArray fresh = NdArray::uninitialized(DType::Int8, image.shape());
            std::memset(fresh.mutableRawData(), 0, fresh.nbytes());
            applyThresholds(image, both, fresh);
        },
        7);
    // A per-pixel test of every shape over the whole frame, once: the cost the scanline fill avoids.
    const double perPixel = bench::bestMilliseconds(
        [&] {
            NdArray slow(DType::Int8, image.shape());
            std::int8_t *m = slow.data<std::int8_t>();
            for (std::size_t i = 0; i < kRows; ++i)
                for (std::size_t j = 0; j < kCols; ++j) {
                    const Point p{i + 0.5, j + 0.5};
                    bool inInverted = false, inNormal = false;
                    for (const Shape &s : all) {
                        const bool in = std::holds_alternative<Polygon>(s.geometry)
                                            ? contains(std::get<Polygon>(s.geometry), p)
                                            : contains(std::get<Ellipse>(s.geometry), p);
                        (s.inverted ? inInverted : inNormal) |= in;
                    }
                    m[i * kCols + j] = inNormal || !inInverted;
                }
        },
        1);

    // The geometry's maps are computed once per geometry and frame shape, before any mask is made.
    const char poni[] = "poni_version: 2\nDetector: Detector\n"
                        "Detector_config: {\"pixel1\": 7.5e-05, \"pixel2\": 7.5e-05, \"max_shape\": [4362, 4148]}\n"
                        "Distance: 0.2\nPoni1: 0.16\nPoni2: 0.155\nRot1: 0.01\nRot2: 0.02\nRot3: 0\n"
                        "Wavelength: 1e-10\n";
    const auto maps = std::get<std::shared_ptr<const ScatteringMaps>>(mapsFromPoni(poni, kRows, kCols));
    const double mapsTime = bench::bestMilliseconds([&] { maps->map(Axis::QnmInv); }, 1);
    std::vector<Shape> more = all;
    more.push_back({Ring{Axis::QnmInv, Range{12, 12.5}, std::nullopt}, false});
    more.push_back({Rectangle{{1000, 3000}, 800, 300, 20}, false});
    NdArray base(DType::Int8, image.shape());
    for (std::size_t i = 0; i < kRows; i += 7)
        base.data<std::int8_t>()[i * kCols + (i * 13) % kCols] = 1;
    const MaskOperation growOnce[] = {MaskOperation::Grow};
    Layers layers;
    layers.base = &base;
    layers.operations = growOnce;
    layers.maps = maps.get();
    std::optional<NdArray> layered;
    const double withLayers = bench::bestMilliseconds([&] { layered = makeMaskArray(image, more, both, layers); }, 7);

    const std::string path = (std::filesystem::temp_directory_path() / "bench_mask.omsk").string();
    MaskRecord record;
    record.roi = Json::array({Json{{"type", "CircleROI"}}}); // the states are small beside the arrays
    record.less = both.less;
    record.more = both.more;
    record.mask = *layered;
    record.frame = image;
    record.base = base;
    record.operations = {"grow"};
    record.poni = poni;
    std::optional<std::string> error;
    // Apply writes into a new, empty file; replacing a large file would add the cost of freeing it.
    double write = 1e300;
    for (int r = 0; r < 3; ++r) {
        std::filesystem::remove(path);
        write = std::min(write, bench::bestMilliseconds([&] { error = writeMaskFile(path, record); }, 1));
    }
    const auto fileBytes = error ? 0 : std::filesystem::file_size(path);
    std::filesystem::remove(path);

    std::printf("frame %zu x %zu int32, %zu shapes (1 inverted), both thresholds; masked share %.1f %%\n", kRows, kCols,
                all.size(), 100.0 * static_cast<double>(masked) / static_cast<double>(mask->size()));
    std::printf("makeMaskArray, first call              %8.1f ms  (goal < 100 ms)\n", first);
    std::printf("makeMaskArray, shapes and thresholds   %8.1f ms  (goal < 100 ms)\n", full);
    std::printf("makeMaskArray, shapes only             %8.1f ms\n", shapesOnly);
    std::printf("floor: fresh mask + threshold pass     %8.1f ms  (full / floor = %.2f)\n", floor, full / floor);
    std::printf("per-pixel inside test of every shape   %8.1f ms  (per-pixel / full = %.1f)\n", perPixel,
                perPixel / full);
    std::printf("geometry maps (q and chi), once        %8.1f ms\n", mapsTime);
    std::printf("+ ring in q, rectangle, base, grow 1   %8.1f ms  (goal < 100 ms)\n", withLayers);
    const double arrayBytes = double(record.mask.nbytes() + record.frame.nbytes() + base.nbytes());
    std::printf("writing the .omsk (mask, frame, base)  %8.1f ms  (goal < 300 ms; write / makeMaskArray = %.0f)%s\n",
                write, write / full, error ? " FAILED" : "");
    std::printf("  file %.1f MB, arrays %.1f MB: file / arrays = %.3f\n", static_cast<double>(fileBytes) / 1e6,
                arrayBytes / 1e6, static_cast<double>(fileBytes) / arrayBytes);
    return 0;
}
