// Decoding a result: a Pilatus-2M-sized int32 frame sent as base64(zlib(NPY)) inside a JSON response
// line. Times parsing the line, decoding the payload into an array, and, as the floor that no decoder
// can beat, plain zlib inflate of the same zlib bytes into a buffer already in use; prints the ratios.
// Runs once with the allocator's defaults and once after tuneAllocatorForLargeBuffers(), in one process.
#include "allocator.h"
#include "base64.h"
#include "compressor.h"
#include "npy.h"
#include "wire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include <libdeflate.h>
#include <zlib.h>

using namespace ombrix;

namespace {

constexpr std::size_t kRows = 1679, kCols = 1475;

double millisecondsOf(const std::function<void()> &work, int repeats)
{
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Counts drawn from a Poisson law around a smooth background with three diffraction rings, the gaps
// between the 8 x 3 modules set to -1, and a few hot pixels.
NdArray pilatusFrame()
{
    NdArray image(DType::Int32, {kRows, kCols});
    std::int32_t *v = image.data<std::int32_t>();
    std::mt19937 rng(2024);
    const double cy = 900, cx = 700;
    for (std::size_t i = 0; i < kRows; ++i) {
        for (std::size_t j = 0; j < kCols; ++j) {
            const bool gap = i % 212 >= 195 || j % 494 >= 487;
            if (gap) {
                v[i * kCols + j] = -1;
                continue;
            }
            const double r = std::hypot(double(i) - cy, double(j) - cx);
            double mean = 20 + 4000 / (1 + r / 30);
            for (double ring : {250.0, 480.0, 690.0})
                mean += 300 * std::exp(-(r - ring) * (r - ring) / 18);
            v[i * kCols + j] = std::poisson_distribution<std::int32_t>(mean)(rng);
        }
    }
    for (int k = 0; k < 40; ++k)
        v[rng() % image.size()] = 1048500;
    return image;
}

std::string zlibStream(const std::string &bytes, int level)
{
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size(),
              level);
    out.resize(size);
    return out;
}

struct Timings
{
    double parse, base64, decodeArray, zlibInflate, libdeflateInflate;
};

Timings measure(const std::string &line, const std::string &stream, std::size_t npyBytes)
{
    constexpr int kRepeats = 15;
    Timings t{};
    std::optional<Json> parsed;
    t.parse = millisecondsOf([&] { parsed = wire::parseLine(line); }, kRepeats);
    const std::string &payload = parsed->at("waxs").at("image").get_ref<const std::string &>();

    std::unique_ptr<unsigned char[]> decoded(new unsigned char[base64::maxDecodedSize(payload.size())]);
    t.base64 = millisecondsOf([&] { base64::decodeInto(payload, decoded.get()); }, kRepeats);

    std::optional<NdArray> array;
    t.decodeArray = millisecondsOf(
        [&] {
            array.reset(); // as a new result replaces the previous one
            array = decompressArray(payload);
        },
        kRepeats);
    if (!array || array->size() != kRows * kCols)
        std::printf("decompressArray failed\n");

    // The floors: inflate into a buffer that is already in use, with no payload layer around it.
    std::unique_ptr<unsigned char[]> out(new unsigned char[npyBytes]);
    std::fill(out.get(), out.get() + npyBytes, 0);
    t.zlibInflate = millisecondsOf(
        [&] {
            uLongf size = npyBytes;
            uncompress(out.get(), &size, reinterpret_cast<const Bytef *>(stream.data()), stream.size());
        },
        kRepeats);
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    t.libdeflateInflate = millisecondsOf(
        [&] { libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.get(), npyBytes, nullptr); }, kRepeats);
    libdeflate_free_decompressor(d);
    return t;
}

void report(const char *title, const Timings &t)
{
    std::printf("\n%s (best of 15)\n", title);
    std::printf("  parseLine of the response line      %8.2f ms  %5.2f x zlib inflate\n", t.parse,
                t.parse / t.zlibInflate);
    std::printf("  decompressArray of the payload      %8.2f ms  %5.2f x zlib inflate\n", t.decodeArray,
                t.decodeArray / t.zlibInflate);
    std::printf("    of which base64 decoding           %8.2f ms  %5.2f x zlib inflate\n", t.base64,
                t.base64 / t.zlibInflate);
    std::printf("  line to array (parse + decode)      %8.2f ms  %5.2f x zlib inflate\n", t.parse + t.decodeArray,
                (t.parse + t.decodeArray) / t.zlibInflate);
    std::printf("  plain zlib inflate (floor)          %8.2f ms  1.00\n", t.zlibInflate);
    std::printf("  plain libdeflate inflate            %8.2f ms  %5.2f x zlib inflate\n", t.libdeflateInflate,
                t.libdeflateInflate / t.zlibInflate);
}

} // namespace

int main()
{
    const NdArray frame = pilatusFrame();
    const std::string npy = toNpy(frame);
    // Level 6, not the payload's level 9: level 9 takes seconds on integer frames, and the inflate side,
    // which is what is timed, runs at the same speed for both.
    const std::string stream = zlibStream(npy, 6);
    Json state = Json::object();
    state["running"] = true;
    state["imageFile"] = "/data/sample_00042.cbf";
    state["timestamp"] = 1718000000.25;
    state["image"] = base64::encode(stream);
    Json response = Json::object();
    response["server"] = Json{{"startedTimestamp", 1717990000.5}};
    response["waxs"] = state;
    std::string line = wire::encodeLine(response);
    line.resize(line.size() - 1); // the splitter hands lines over without their LF

    std::printf("Pilatus 2M frame %zu x %zu int32: NPY %.1f MB, zlib %.1f MB (%.1f %%), line %.1f MB\n", kRows, kCols,
                double(npy.size()) / 1e6, double(stream.size()) / 1e6,
                100.0 * double(stream.size()) / double(npy.size()), double(line.size()) / 1e6);

    report("Allocator defaults", measure(line, stream, npy.size()));
    tuneAllocatorForLargeBuffers();
    report("After tuneAllocatorForLargeBuffers()", measure(line, stream, npy.size()));
    return 0;
}
