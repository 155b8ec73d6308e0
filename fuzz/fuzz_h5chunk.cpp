// Compressed HDF5 chunks: the decoder gets any bytes as a chunk of LZ4 or bitshuffle+LZ4, with the
// codec, element size and element count taken from the input's first three bytes. It must refuse the
// chunk or fill exactly the output it was given; a chunk it accepts decodes the same twice. The input's rows also
// go through each of the bit unshuffle kernels, which must agree.
#include "fuzzcheck.h"
#include "h5chunk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using ombrix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const auto codec = (data[0] & 1) ? framekit::ChunkCodec::BitshuffleLz4 : framekit::ChunkCodec::Lz4;
    const std::size_t elementSize = std::size_t(1) << ((data[0] >> 1) & 3);
    const std::size_t count = data[1] | (std::size_t(data[2]) << 8);
    const std::span<const std::byte> chunk(reinterpret_cast<const std::byte *>(data + 3), size - 3);
    // The output lives in a buffer of its exact size, so that the sanitizer sees any write past it.
    std::vector<std::byte> out(count * elementSize);
    const std::string error = framekit::decodeChunk(codec, chunk, elementSize, out);
    if (error.empty()) {
        std::vector<std::byte> again(out.size());
        check(framekit::decodeChunk(codec, chunk, elementSize, again).empty());
        check(again == out);
    }
    // Every unshuffle kernel of this machine gives the same elements from the same rows.
    const std::size_t elements = std::min(count, chunk.size() / elementSize) / 8 * 8;
    std::vector<std::byte> first(elements * elementSize), other(first.size());
    for (const framekit::UnshuffleKernel kernel : framekit::unshuffleKernels()) {
        framekit::bitUnshuffle(chunk.data(), other.data(), elements, elementSize, kernel);
        if (kernel == framekit::unshuffleKernels().front())
            first = other;
        check(other == first);
    }
    return 0;
}
