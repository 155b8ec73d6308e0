// Reading bitshuffle+LZ4 frames of an Eiger 4M series (2167 x 2070 uint32, one chunk per frame), on one
// core: our chunk decoder alone, a frame through FrameStack (raw chunk read + our decoder), the HDF5
// library's own reading through the bitshuffle filter plugin, and h5py with hdf5plugin, all on the same
// file in this run. The ratios are what decides how frames are read.
#include "benchutil.h"
#include "h5chunk.h"
#include "h5stack.h"

#include <cstdio>
#include <filesystem>
#include <hdf5.h>
#include <string>
#include <variant>
#include <vector>

using namespace ombrix;

namespace {

constexpr int kFrames = 8;

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Reads frame `k` with the HDF5 library's filter pipeline (the installed bitshuffle plugin).
bool readThroughPlugin(hid_t set, hsize_t k, std::vector<std::uint32_t> &out, hsize_t rows, hsize_t cols)
{
    const hid_t file = H5Dget_space(set);
    const hsize_t start[3] = {k, 0, 0}, count[3] = {1, rows, cols};
    H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr);
    const hid_t memory = H5Screate_simple(2, count + 1, nullptr);
    const bool ok = H5Dread(set, H5T_NATIVE_UINT32, memory, file, H5P_DEFAULT, out.data()) >= 0;
    H5Sclose(memory);
    H5Sclose(file);
    return ok;
}

} // namespace

int main()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ombrix_bench_h5";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "eiger4m.h5").string();
    const std::string script = std::string(OMBRIX_BENCH_DIR) + "/bench_h5.py";
    const std::string python = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS=1 /usr/bin/python3 ";
    if (!std::filesystem::exists(file))
        run(python + script + " make " + file + " " + std::to_string(kFrames));
    auto opened = framekit::FrameStack::open(file);
    if (auto *error = std::get_if<std::string>(&opened)) {
        std::printf("no series (python3-h5py and python3-hdf5plugin write it): %s\n", error->c_str());
        return 1;
    }
    const framekit::FrameStack &stack = std::get<framekit::FrameStack>(opened);
    const double frameGB = double(stack.rows() * stack.cols() * sizeof(std::uint32_t)) / 1e9;

    // The raw chunk and its decoding alone, without the file.
    const hid_t h5file = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(h5file, "/entry/data/data", H5P_DEFAULT);
    const hsize_t origin[3] = {0, 0, 0};
    hsize_t stored = 0;
    H5Dget_chunk_storage_size(set, origin, &stored);
    std::vector<std::byte> chunk(stored);
    std::uint32_t filters = 0;
    H5Dread_chunk(set, H5P_DEFAULT, origin, &filters, chunk.data());
    std::vector<std::byte> decoded(stack.rows() * stack.cols() * sizeof(std::uint32_t));
    const double decodeMs = bench::bestMilliseconds(
        [&] { framekit::decodeChunk(framekit::ChunkCodec::BitshuffleLz4, chunk, 4, decoded); }, 10);

    // The unshuffle step alone, each kernel of this machine: a frame's worth of 8 KiB blocks (bitshuffle's
    // default), each read from cache and written to the frame, as decodeChunk does after each block's LZ4.
    constexpr std::size_t kBlockElements = 2048;
    std::vector<std::byte> unshuffled(decoded.size());
    std::vector<std::pair<framekit::UnshuffleKernel, double>> unshuffleMs;
    for (const framekit::UnshuffleKernel kernel : framekit::unshuffleKernels())
        unshuffleMs.emplace_back(kernel, bench::bestMilliseconds(
                                             [&] {
                                                 const std::size_t blockBytes = kBlockElements * 4;
                                                 for (std::size_t at = 0; at + blockBytes <= decoded.size();
                                                      at += blockBytes)
                                                     framekit::bitUnshuffle(decoded.data(), unshuffled.data() + at,
                                                                            kBlockElements, 4, kernel);
                                             },
                                             10));

    std::size_t k = 0;
    const double stackMs = bench::bestMilliseconds(
        [&] {
            if (!std::holds_alternative<NdArray>(stack.frame(k++ % kFrames)))
                std::abort();
        },
        2 * kFrames);

    std::vector<std::uint32_t> plain(stack.rows() * stack.cols());
    const bool pluginOk = readThroughPlugin(set, 0, plain, stack.rows(), stack.cols());
    k = 0;
    const double pluginMs =
        pluginOk ? bench::bestMilliseconds(
                       [&] { readThroughPlugin(set, k++ % kFrames, plain, stack.rows(), stack.cols()); }, 2 * kFrames)
                 : 0;
    H5Dclose(set);
    H5Fclose(h5file);
    const double h5pyMs = std::atof(run(python + script + " time " + file + " 2>/dev/null").c_str());

    std::printf("Eiger 4M frame, %zu x %zu uint32, bitshuffle+LZ4 chunk of %.1f MB (ratio %.1f), one core\n",
                stack.rows(), stack.cols(), double(stored) / 1e6, frameGB * 1e9 / double(stored));
    std::printf("%-44s %9s %12s\n", "", "ms/frame", "GB/s pixels");
    auto line = [&](const char *what, double ms) {
        if (ms > 0)
            std::printf("%-44s %9.2f %12.2f\n", what, ms, frameGB / (ms / 1e3));
        else
            std::printf("%-44s %9s %12s\n", what, "-", "-");
    };
    line("decodeChunk (bitshuffle+LZ4, in memory)", decodeMs);
    for (const auto &[kernel, ms] : unshuffleMs) {
        static const char *const names[] = {"GFNI", "AVX-512", "SSE2", "portable"};
        line((std::string("  of it: bit unshuffle, ") + names[int(kernel)]).c_str(), ms);
    }
    line("FrameStack::frame (raw chunk + decodeChunk)", stackMs);
    line("H5Dread through the bitshuffle plugin", pluginMs);
    line("h5py + hdf5plugin (numpy unset OpenBLAS env)", h5pyMs);
    if (pluginMs > 0)
        std::printf("FrameStack vs HDF5 plugin: %.2fx\n", pluginMs / stackMs);
    if (h5pyMs > 0)
        std::printf("FrameStack vs h5py:        %.2fx\n", h5pyMs / stackMs);
    return 0;
}
