// Result decoding and mask packing at detector sizes, as the client does them on its GUI thread.
//
// Decoding: a result line with a Pilatus-2M-like int32 frame (1679 x 1475) and three 2000-point rows,
// and one with an Eiger-16M-like frame (4362 x 4148), from the JSON line to arrays (parseLine, then
// unpackResponseArrays), beside plain zlib inflate of the same payloads into buffers already in use,
// which no decoder can beat. Also the peak memory of the 16M decode, and, when /usr/bin/python3 has
// numpy, the same path written with numpy, timed in the same run.
// Packing: a 4362 x 4148 mask read from an ".omsk" file, corrected, made bitwise, compressed at level 9
// and written as base64 (getMask).
// All times are the best of several runs; compare the ratios printed, not times across runs.
#include "allocator.h"
#include "base64.h"
#include "beamfix.h"
#include "benchutil.h"
#include "compressor.h"
#include "maskfile.h"
#include "npy.h"
#include "payload.h"
#include "wire.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include <zlib.h>

using namespace ombrix;

namespace {

// Poisson counts around a smooth background with three rings, module gaps of -1 and hot pixels.
NdArray detectorFrame(std::size_t rows, std::size_t cols)
{
    NdArray image(DType::Int32, {rows, cols});
    std::int32_t *v = image.data<std::int32_t>();
    std::mt19937 rng(2024);
    const double cy = double(rows) * 0.55, cx = double(cols) * 0.47, scale = double(cols) / 1475.0;
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            if (i % 212 >= 195 || j % 494 >= 487) {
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

NdArray row(std::size_t n, double a, double b)
{
    NdArray r(DType::Float64, {n});
    for (std::size_t i = 0; i < n; ++i)
        r.data<double>()[i] = a + b * std::sqrt(double(i) + 1.0);
    return r;
}

struct ResultLine
{
    std::string line;                 // without its line feed, as the splitter hands it over
    std::vector<std::string> streams; // the zlib streams of the image and the rows
    std::vector<std::size_t> sizes;   // their inflated sizes
    std::size_t imageBytes = 0;
};

ResultLine resultLine(std::size_t rows, std::size_t cols)
{
    ResultLine r;
    const NdArray frame = detectorFrame(rows, cols);
    r.imageBytes = frame.nbytes();
    const std::string framePayload = toNpy(frame);
    // As a server should send images: zlib at level 6 (level 9 takes seconds on integer frames and
    // inflates at the same speed).
    r.streams.push_back(bench::zlibOf(framePayload, 6));
    r.sizes.push_back(framePayload.size());
    Json data1d = Json::array();
    for (const NdArray &a : {row(2000, 0.01, 0.02), row(2000, 1e4, -50), row(2000, 3, 0.5)}) {
        const std::string npy = toNpy(a);
        r.streams.push_back(bench::zlibOf(npy, 9));
        r.sizes.push_back(npy.size());
        data1d.push_back(base64::encode(r.streams.back()));
    }
    Json state = Json::object();
    state["running"] = true;
    state["imageFile"] = "/data/sample_00042.cbf";
    state["chiFile"] = "/data/sample_00042.chi";
    state["transmission"] = 0.8;
    state["timestamp"] = 1718000000.25;
    state["data1d"] = data1d;
    state["image"] = base64::encode(r.streams.front());
    Json response = Json::object();
    response["server"] = Json{{"startedTimestamp", 1717990000.5}};
    response["waxs"] = state;
    r.line = wire::encodeLine(response);
    r.line.resize(r.line.size() - 2);
    return r;
}

// The whole decode: from the line to arrays. `moved` hands the job state over as the Connector could;
// otherwise it is copied, as the Connector does today (it passes a const reference into the response).
Result decodeLine(const std::string &line, bool moved)
{
    std::optional<Json> response = wire::parseLine(line);
    if (moved)
        return payload::unpackResponseArrays(std::move((*response)["waxs"]), "waxs", "Marvek");
    const Json &state = response->at("waxs");
    return payload::unpackResponseArrays(state, "waxs", "Marvek");
}

bool decodedWell(const Result &result, std::size_t imageBytes)
{
    const auto *image = result.image ? std::get_if<NdArray>(&*result.image) : nullptr;
    const auto *rows = result.data1d ? std::get_if<DecodedRows>(&*result.data1d) : nullptr;
    return image && image->nbytes() == imageBytes && rows && rows->size() == 3 &&
           std::all_of(rows->begin(), rows->end(), [](const auto &r) { return std::holds_alternative<NdArray>(r); });
}

double zlibInflateMs(const ResultLine &r, int repeats)
{
    std::vector<std::unique_ptr<unsigned char[]>> out;
    for (std::size_t size : r.sizes) {
        out.emplace_back(new unsigned char[size]);
        std::fill(out.back().get(), out.back().get() + size, 0);
    }
    return bench::bestMilliseconds(
        [&] {
            for (std::size_t i = 0; i < r.streams.size(); ++i) {
                uLongf size = r.sizes[i];
                uncompress(out[i].get(), &size, reinterpret_cast<const Bytef *>(r.streams[i].data()),
                           r.streams[i].size());
            }
        },
        repeats);
}

// Peak resident memory (MiB) added by one decode, measured by resetting the kernel's high-water mark.
double peakDecodeMb(const std::string &line)
{
    bench::resetPeakMemory();
    const double before = bench::statusMiB("VmRSS:");
    {
        const Result result = decodeLine(line, false);
        (void)result;
    }
    const double peak = bench::statusMiB("VmHWM:");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

// The same path in Python with numpy (json, base64, zlib, np.load), best of `repeats`, in ms.
double numpyMs(const std::string &line, int repeats)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        return -1;
    const std::string dir = std::filesystem::temp_directory_path() / ("ombrix_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/line.json", std::ios::binary) << line;
    std::ofstream(dir + "/decode.py")
        << "import base64, io, json, sys, time, zlib\n"
           "try:\n    import numpy as np\nexcept ImportError:\n    sys.exit(3)\n"
           "line = open(sys.argv[1], 'rb').read()\n"
           "def arr(s):\n    return np.load(io.BytesIO(zlib.decompress(base64.b64decode(s))))\n"
           "best = 1e9\n"
           "for _ in range(int(sys.argv[2])):\n"
           "    t = time.perf_counter()\n"
           "    w = json.loads(line)['waxs']\n"
           "    w['data1d'] = [arr(x) for x in w['data1d']]\n"
           "    w['image'] = arr(w['image'])\n"
           "    best = min(best, time.perf_counter() - t)\n"
           "print(best * 1000)\n";
    const std::string command = "/usr/bin/python3 " + dir + "/decode.py " + dir + "/line.json " +
                                std::to_string(repeats) + " > " + dir + "/out.txt 2>/dev/null";
    const int status = std::system(command.c_str());
    double ms = -1;
    if (status == 0)
        std::ifstream(dir + "/out.txt") >> ms;
    std::filesystem::remove_all(dir);
    return ms;
}

void reportDecode(const char *title, const ResultLine &r, int repeats, double numpy)
{
    double floor = zlibInflateMs(r, repeats);
    Result keep;
    const double copied = bench::bestMilliseconds(
        [&] {
            keep = Result{}; // a new result replaces the previous one
            keep = decodeLine(r.line, false);
        },
        repeats);
    const bool ok = decodedWell(keep, r.imageBytes);
    const double moved = bench::bestMilliseconds(
        [&] {
            keep = Result{};
            keep = decodeLine(r.line, true);
        },
        repeats);
    const double parse = bench::bestMilliseconds([&] { (void)wire::parseLine(r.line); }, repeats);
    floor = std::min(floor, zlibInflateMs(r, repeats)); // again, after the decodes warmed the machine up
    std::printf("%s%s\n", title, ok ? "" : "   DECODE FAILED");
    std::printf("  plain zlib inflate of the payloads   %8.2f ms  1.00\n", floor);
    std::printf("  line to arrays, state copied         %8.2f ms  %5.2f x inflate\n", copied, copied / floor);
    std::printf("  line to arrays, state moved          %8.2f ms  %5.2f x inflate\n", moved, moved / floor);
    std::printf("    of which parseLine                 %8.2f ms\n", parse);
    if (numpy > 0)
        std::printf("  numpy, the same path                 %8.2f ms  %5.2f x ours (copied)\n", numpy, numpy / copied);
}

void benchMaskPacking(int repeats)
{
    const std::size_t rows = 4362, cols = 4148;
    MaskRecord record;
    record.mask = NdArray(DType::Int8, {rows, cols});
    std::int8_t *m = record.mask.data<std::int8_t>();
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            m[i * cols + j] =
                i % 514 >= 477 || j % 1040 >= 1030 || std::hypot(double(i) - 2400.0, double(j) - 1900.0) < 80.0;
    record.frame = detectorFrame(rows, cols);
    const std::string path =
        std::filesystem::temp_directory_path() / ("ombrix_bench_" + std::to_string(getpid()) + ".omsk");
    if (const auto error = writeMaskFile(path, record)) {
        std::printf("cannot write %s: %s\n", path.c_str(), error->c_str());
        return;
    }
    std::optional<std::string> packed;
    const double whole = bench::bestMilliseconds([&] { packed = payload::getMask(path, "saxs", "Marvek"); }, repeats);
    std::optional<NdArray> mask;
    const double read = bench::bestMilliseconds([&] { mask = readMaskArray(path).value; }, repeats);
    NdArray bits;
    const double bitwise = bench::bestMilliseconds(
        [&] { bits = beamfix::np2bitwise_mask(beamfix::correctMask("Marvek", "saxs", *mask)); }, repeats);
    std::string text;
    const double compressed = bench::bestMilliseconds([&] { text = compressArray(bits); }, repeats);
    std::printf("Packing a %zu x %zu mask from an .omsk file (%.1f MB file, payload %.1f kB)%s\n", rows, cols,
                double(std::filesystem::file_size(path)) / 1e6, packed ? double(packed->size()) / 1e3 : 0.0,
                packed ? "" : "   PACKING FAILED");
    std::printf("  getMask (read, correct, bitwise, level 9, base64) %8.2f ms   goal < 150 ms\n", whole);
    std::printf("    read the mask entry                              %8.2f ms\n", read);
    std::printf("    correct and make bitwise                         %8.2f ms\n", bitwise);
    std::printf("    compressArray at level 9 and base64              %8.2f ms\n", compressed);
    std::filesystem::remove(path);
}

} // namespace

int main()
{
    std::printf("Building the test data (a few seconds)...\n");
    const ResultLine small = resultLine(1679, 1475);
    const ResultLine large = resultLine(4362, 4148);
    std::printf("2M line %.1f MB, 16M line %.1f MB; 16M image %.1f MB raw\n\n", double(small.line.size()) / 1e6,
                double(large.line.size()) / 1e6, double(large.imageBytes) / 1e6);

    // Measured first, while no freed detector-sized block is waiting in the heap to be reused.
    const double peak = peakDecodeMb(large.line);
    std::printf("Peak memory added by one 16M decode: %.1f MiB = %.2f x the raw image (goal <= 3)\n\n", peak,
                peak * 1048576.0 / double(large.imageBytes));

    const double numpySmall = numpyMs(small.line, 7), numpyLarge = numpyMs(large.line, 3);
    std::printf("== Allocator defaults ==\n");
    reportDecode("2M result line", small, 9, numpySmall);
    reportDecode("16M result line", large, 5, numpyLarge);
    tuneAllocatorForLargeBuffers();
    std::printf("\n== After tuneAllocatorForLargeBuffers(), as the client runs ==\n");
    reportDecode("2M result line", small, 9, numpySmall);
    reportDecode("16M result line", large, 5, numpyLarge);
    std::printf("\n");
    benchMaskPacking(5);
    return 0;
}
