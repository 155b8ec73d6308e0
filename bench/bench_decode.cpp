// Decoding a result: a Pilatus-2M-sized int32 frame (and an Eiger-16M-sized one) sent as
// base64(zlib(NPY)) inside a JSON response line. Times parsing the line, decoding the payload into an array, and, as
// the floor that no decoder can beat, plain zlib inflate of the same zlib bytes into a buffer already in use; prints
// the ratios. Runs once with the allocator's defaults and once after tuneAllocatorForLargeBuffers(), in one process.
#include "allocator.h"
#include "base64.h"
#include "benchutil.h"
#include "compressor.h"
#include "npy.h"
#include "wire.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

using namespace ombrix;

namespace {

// A detector: its frame size and the module grid whose gaps read -1.
struct Detector
{
    const char *name;
    std::size_t rows, cols;
    std::size_t rowPeriod, rowModule, colPeriod, colModule;
    int repeats;
};

// This thread's CPU time: on a shared machine, time spent waiting for a core is not the decoder's.
// Page faults on fresh memory are counted, since the kernel handles them on this thread.
double cpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double millisecondsOf(const std::function<void()> &work, int repeats)
{
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const double start = cpuMilliseconds();
        work();
        best = std::min(best, cpuMilliseconds() - start);
    }
    return best;
}

// Counts drawn from a Poisson law around a smooth background with three diffraction rings, the gaps
// between the modules set to -1, and a few hot pixels.
NdArray detectorFrame(const Detector &detector)
{
    const std::size_t rows = detector.rows, cols = detector.cols;
    NdArray image(DType::Int32, {rows, cols});
    std::int32_t *v = image.data<std::int32_t>();
    std::mt19937 rng(2024);
    const double cy = 0.54 * double(rows), cx = 0.47 * double(cols), scale = double(cols) / 1475;
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            if (i % detector.rowPeriod >= detector.rowModule || j % detector.colPeriod >= detector.colModule) {
                v[i * cols + j] = -1;
                continue;
            }
            const double r = std::hypot(double(i) - cy, double(j) - cx) / scale;
            double mean = 20 + 4000 / (1 + r / 30);
            for (double ring : {250.0, 480.0, 690.0})
                mean += 300 * std::exp(-(r - ring) * (r - ring) / 18);
            v[i * cols + j] = std::poisson_distribution<std::int32_t>(mean)(rng);
        }
    }
    for (int k = 0; k < 40; ++k)
        v[rng() % image.size()] = 1048500;
    return image;
}

struct Timings
{
    double parse, base64, decodeArray, zlibInflate, libdeflateInflate;
};

Timings measure(const std::string &line, const std::string &stream, std::size_t npyBytes, std::size_t elements,
                int repeats)
{
    Timings t{};
    std::optional<Json> parsed;
    t.parse = millisecondsOf([&] { parsed = wire::parseLine(line); }, repeats);
    const std::string &payload = parsed->at("waxs").at("image").get_ref<const std::string &>();

    std::unique_ptr<unsigned char[]> decoded(new unsigned char[base64::maxDecodedSize(payload.size())]);
    t.base64 = millisecondsOf([&] { base64::decodeInto(payload, decoded.get()); }, repeats);

    std::optional<NdArray> array;
    t.decodeArray = millisecondsOf(
        [&] {
            array.reset(); // as a new result replaces the previous one
            array = decompressArray(payload);
        },
        repeats);
    if (!array || array->size() != elements)
        std::printf("decompressArray failed\n");

    // The floors: inflate into a buffer that is already in use, with no payload layer around it.
    std::unique_ptr<unsigned char[]> out(new unsigned char[npyBytes]);
    std::fill(out.get(), out.get() + npyBytes, 0);
    t.zlibInflate = millisecondsOf(
        [&] {
            uLongf size = npyBytes;
            uncompress(out.get(), &size, reinterpret_cast<const Bytef *>(stream.data()), stream.size());
        },
        repeats);
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    t.libdeflateInflate = millisecondsOf(
        [&] { libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.get(), npyBytes, nullptr); }, repeats);
    libdeflate_free_decompressor(d);
    return t;
}

void report(const char *title, const Timings &t, int repeats)
{
    std::printf("\n%s (best of %d)\n", title, repeats);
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

// The response line of one frame, as the splitter hands it over (without its LF), and its zlib stream.
struct Response
{
    std::string line, stream;
    std::size_t npyBytes, elements;
};

Response makeResponse(const Detector &detector)
{
    const NdArray frame = detectorFrame(detector);
    const std::string npy = toNpy(frame);
    // Level 6, not the payload's level 9: level 9 takes seconds on integer frames, and the inflate side,
    // which is what is timed, runs at the same speed for both.
    Response r{{}, bench::zlibOf(npy, 6), npy.size(), frame.size()};
    Json state = Json::object();
    state["running"] = true;
    state["imageFile"] = "/data/sample_00042.cbf";
    state["timestamp"] = 1718000000.25;
    state["image"] = base64::encode(r.stream);
    Json response = Json::object();
    response["server"] = Json{{"startedTimestamp", 1717990000.5}};
    response["waxs"] = state;
    r.line = wire::encodeLine(response);
    r.line.resize(r.line.size() - 1);
    std::printf("%s frame %zu x %zu int32: NPY %.1f MB, zlib %.1f MB (%.1f %%), line %.1f MB\n", detector.name,
                detector.rows, detector.cols, double(npy.size()) / 1e6, double(r.stream.size()) / 1e6,
                100.0 * double(r.stream.size()) / double(npy.size()), double(r.line.size()) / 1e6);
    return r;
}

} // namespace

int main()
{
    const Detector detectors[] = {{"Pilatus 2M", 1679, 1475, 212, 195, 494, 487, 15},
                                  {"Eiger 16M", 4362, 4148, 551, 514, 1040, 1030, 5}};
    std::vector<Response> responses;
    for (const Detector &detector : detectors)
        responses.push_back(makeResponse(detector));

    const auto runAll = [&](const char *allocator) {
        for (std::size_t i = 0; i < responses.size(); ++i) {
            const Response &r = responses[i];
            const std::string title = std::string(detectors[i].name) + ", " + allocator;
            report(title.c_str(), measure(r.line, r.stream, r.npyBytes, r.elements, detectors[i].repeats),
                   detectors[i].repeats);
        }
    };
    runAll("allocator defaults");
    tuneAllocatorForLargeBuffers();
    runAll("after tuneAllocatorForLargeBuffers()");
    return 0;
}
