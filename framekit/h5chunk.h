// Decoding of the compressed HDF5 chunks that hybrid pixel detectors write, without the HDF5 library or
// its filter plugins: LZ4 in HDF5's block framing (filter 32004) and bitshuffle with LZ4 (filter 32008).
// A pure function of the chunk's bytes, so that damaged or hostile chunks are refused, never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace framekit {

// Registered HDF5 filter numbers met in detector files.
inline constexpr int kFilterDeflate = 1;
inline constexpr int kFilterShuffle = 2;
inline constexpr int kFilterLz4 = 32004;
inline constexpr int kFilterBitshuffle = 32008;

enum class ChunkCodec
{
    Lz4,           // filter 32004
    BitshuffleLz4, // filter 32008 with its LZ4 option
};

// Decodes one chunk into `out`, which must be exactly the chunk's decoded size (elements of `elementSize`
// bytes). Gives the empty text on success, else the reason; `out` is then partly written. Never throws.
std::string decodeChunk(ChunkCodec codec, std::span<const std::byte> chunk, std::size_t elementSize,
                        std::span<std::byte> out);

// Reverses bitshuffle's transpose for one block of `count` elements (a multiple of 8): `in` holds, for
// each bit of each element byte, one row of `count` bits; `out` gets the elements back.
void bitUnshuffle(const std::byte *in, std::byte *out, std::size_t count, std::size_t elementSize);

// The instructions bitUnshuffle can use on this machine, fastest first (it takes the first); each gives the same
// bytes, with a portable step for what its wide steps leave.
enum class UnshuffleKernel
{
    Gfni,
    Avx512,
    Sse2,
    Portable,
};
std::vector<UnshuffleKernel> unshuffleKernels();
void bitUnshuffle(const std::byte *in, std::byte *out, std::size_t count, std::size_t elementSize,
                  UnshuffleKernel kernel);

} // namespace framekit
