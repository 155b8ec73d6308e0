#include "h5chunk.h"

#include "readerguard.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <lz4.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FRAMEKIT_AVX512 1
#endif

namespace framekit {

namespace {

// The filters' framing stores sizes big-endian, whatever the machine.
std::uint64_t readBigEndian(const std::byte *p, int bytes)
{
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k)
        value = (value << 8) | std::to_integer<std::uint64_t>(p[k]);
    return value;
}

// Transposes an 8x8 bit matrix held with row r in byte r and column c in bit c.
inline std::uint64_t transpose8x8(std::uint64_t x)
{
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// A cursor over the chunk that refuses to read past its end.
struct ByteCursor
{
    std::span<const std::byte> bytes;
    std::size_t at = 0;

    bool take(std::size_t n, const std::byte *&p)
    {
        if (n > bytes.size() - at)
            return false;
        p = bytes.data() + at;
        at += n;
        return true;
    }
    bool number(int width, std::uint64_t &value)
    {
        const std::byte *p = nullptr;
        if (!take(static_cast<std::size_t>(width), p))
            return false;
        value = readBigEndian(p, width);
        return true;
    }
};

bool lz4Exact(const std::byte *in, std::size_t inSize, std::byte *out, std::size_t outSize)
{
    constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (inSize > kMax || outSize > kMax)
        return false;
    const int n = LZ4_decompress_safe(reinterpret_cast<const char *>(in), reinterpret_cast<char *>(out),
                                      static_cast<int>(inSize), static_cast<int>(outSize));
    return n >= 0 && static_cast<std::size_t>(n) == outSize;
}

std::string decodeLz4(ByteCursor &r, std::span<std::byte> out)
{
    std::uint64_t total = 0, blockSize = 0;
    if (!r.number(8, total) || !r.number(4, blockSize))
        return "the LZ4 chunk is shorter than its header";
    if (total != out.size())
        return "the LZ4 chunk holds " + std::to_string(total) + " bytes where the dataset needs " +
               std::to_string(out.size());
    if (blockSize == 0 || blockSize > total)
        blockSize = total;
    for (std::size_t done = 0; done < total;) {
        const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, total - done));
        std::uint64_t packed = 0;
        const std::byte *p = nullptr;
        if (!r.number(4, packed) || !r.take(static_cast<std::size_t>(packed), p))
            return "the LZ4 chunk ends inside a block";
        // A block that would not shrink is stored as it is.
        if (packed == block)
            std::memcpy(out.data() + done, p, block);
        else if (!lz4Exact(p, static_cast<std::size_t>(packed), out.data() + done, block))
            return "an LZ4 block of the chunk is damaged";
        done += block;
    }
    return {};
}

std::string decodeBitshuffleLz4(ByteCursor &r, std::size_t elementSize, std::span<std::byte> out)
{
    constexpr std::size_t kGroup = 8; // bitshuffle works on groups of 8 elements
    std::uint64_t total = 0, blockBytes = 0;
    if (!r.number(8, total) || !r.number(4, blockBytes))
        return "the bitshuffle chunk is shorter than its header";
    if (total != out.size())
        return "the bitshuffle chunk holds " + std::to_string(total) + " bytes where the dataset needs " +
               std::to_string(out.size());
    const std::size_t blockElements = static_cast<std::size_t>(blockBytes) / elementSize;
    if (blockElements == 0 || blockElements % kGroup != 0 || blockBytes % elementSize != 0)
        return "the bitshuffle chunk declares a block size of " + std::to_string(blockBytes) + " bytes";
    const std::size_t elements = out.size() / elementSize;
    // A block never holds more than the chunk's elements, whatever the header claims.
    std::vector<std::byte> shuffled(std::min(blockElements, elements) * elementSize);
    std::size_t done = 0;
    while (elements - done >= kGroup) {
        std::size_t count = std::min(blockElements, elements - done);
        count -= count % kGroup;
        const std::size_t bytes = count * elementSize;
        std::uint64_t packed = 0;
        const std::byte *p = nullptr;
        if (!r.number(4, packed) || !r.take(static_cast<std::size_t>(packed), p))
            return "the bitshuffle chunk ends inside a block";
        if (!lz4Exact(p, static_cast<std::size_t>(packed), shuffled.data(), bytes))
            return "an LZ4 block of the bitshuffle chunk is damaged";
        bitUnshuffle(shuffled.data(), out.data() + done * elementSize, count, elementSize);
        done += count;
    }
    // The last elements that fill no group of 8 follow as they are.
    const std::size_t rest = (elements - done) * elementSize;
    const std::byte *p = nullptr;
    if (!r.take(rest, p))
        return "the bitshuffle chunk ends before its last elements";
    if (rest > 0)
        std::memcpy(out.data() + done * elementSize, p, rest);
    return {};
}

// Rows k of byte j hold bit k of byte j of every element; groups [gBegin, gEnd) of 8 elements are taken one byte
// of each row at a time.
void unshuffleGroups(const unsigned char *rows, unsigned char *dst, std::size_t rowBytes, std::size_t elementSize,
                     std::size_t gBegin, std::size_t gEnd)
{
    for (std::size_t j = 0; j < elementSize; ++j) {
        const unsigned char *r = rows + j * 8 * rowBytes;
        for (std::size_t g = gBegin; g < gEnd; ++g) {
            std::uint64_t x = 0;
            for (int k = 0; k < 8; ++k)
                x |= std::uint64_t(r[std::size_t(k) * rowBytes + g]) << (8 * k);
            x = transpose8x8(x);
            unsigned char *e = dst + g * 8 * elementSize + j;
            for (int m = 0; m < 8; ++m)
                e[std::size_t(m) * elementSize] = static_cast<unsigned char>(x >> (8 * m));
        }
    }
}

#if defined(__SSE2__)
// Transposes the 16x16 byte matrix a (row r in a[r]) in place, so that a[c] holds byte c of every row.
inline void transpose16x16(__m128i a[16])
{
    __m128i b[16], c[16], d[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]); // byte pairs of columns 0-7
        b[i + 8] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 4; ++i) {
            const __m128i lo = b[8 * half + 2 * i], hi = b[8 * half + 2 * i + 1];
            c[8 * half + i] = _mm_unpacklo_epi16(lo, hi); // rows 4i..4i+3 of 4 columns
            c[8 * half + 4 + i] = _mm_unpackhi_epi16(lo, hi);
        }
    for (int q = 0; q < 4; ++q)
        for (int h = 0; h < 2; ++h) {
            d[4 * q + 2 * h] = _mm_unpacklo_epi32(c[4 * q + 2 * h], c[4 * q + 2 * h + 1]); // rows 8h..8h+7 of 2 columns
            d[4 * q + 2 * h + 1] = _mm_unpackhi_epi32(c[4 * q + 2 * h], c[4 * q + 2 * h + 1]);
        }
    for (int q = 0; q < 4; ++q) {
        a[4 * q] = _mm_unpacklo_epi64(d[4 * q], d[4 * q + 2]);
        a[4 * q + 1] = _mm_unpackhi_epi64(d[4 * q], d[4 * q + 2]);
        a[4 * q + 2] = _mm_unpacklo_epi64(d[4 * q + 1], d[4 * q + 3]);
        a[4 * q + 3] = _mm_unpackhi_epi64(d[4 * q + 1], d[4 * q + 3]);
    }
}
#endif

#if FRAMEKIT_AVX512
// 64 elements at a time: the 8 row bytes of bit k of element byte j are the mask of the elements that have that
// bit, which adds 1 << k to those elements' bytes of one vector; the vectors of the element bytes are then
// interleaved into elements. 1, 2 and 4-byte elements; gives the groups of 8 done.
__attribute__((target("avx512f,avx512bw"))) std::size_t unshuffleAvx512(const unsigned char *rows, unsigned char *dst,
                                                                        std::size_t rowBytes, std::size_t elementSize)
{
    if (elementSize != 1 && elementSize != 2 && elementSize != 4)
        return 0;
    const std::size_t units = rowBytes / 8;
    // Quadwords of two vectors: the 128-bit lanes 0 and 1 of each side by side, then lanes 2 and 3; and the lower
    // or upper halves of two vectors.
    const __m512i lanes01 = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i lanes23 = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512i lowHalves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i highHalves = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    for (std::size_t u = 0; u < units; ++u) {
        __m512i bytes[4];
        for (std::size_t j = 0; j < elementSize; ++j) {
            __m512i v = _mm512_setzero_si512();
            for (int k = 0; k < 8; ++k) {
                std::uint64_t bits = 0;
                std::memcpy(&bits, rows + (j * 8 + std::size_t(k)) * rowBytes + u * 8, 8);
                v = _mm512_mask_add_epi8(v, _cvtu64_mask64(bits), v, _mm512_set1_epi8(static_cast<char>(1 << k)));
            }
            bytes[j] = v;
        }
        auto *o = reinterpret_cast<__m512i *>(dst + u * 64 * elementSize);
        if (elementSize == 1) {
            _mm512_storeu_si512(o, bytes[0]);
        } else if (elementSize == 2) {
            // Lane L of lo holds elements 16L to 16L+7, of hi 16L+8 to 16L+15.
            const __m512i lo = _mm512_unpacklo_epi8(bytes[0], bytes[1]), hi = _mm512_unpackhi_epi8(bytes[0], bytes[1]);
            _mm512_storeu_si512(o, _mm512_permutex2var_epi64(lo, lanes01, hi));
            _mm512_storeu_si512(o + 1, _mm512_permutex2var_epi64(lo, lanes23, hi));
        } else {
            const __m512i b01lo = _mm512_unpacklo_epi8(bytes[0], bytes[1]),
                          b01hi = _mm512_unpackhi_epi8(bytes[0], bytes[1]);
            const __m512i b23lo = _mm512_unpacklo_epi8(bytes[2], bytes[3]),
                          b23hi = _mm512_unpackhi_epi8(bytes[2], bytes[3]);
            // Lane L of a, b, c, d holds elements 16L to 16L+3, +4 to +7, +8 to +11 and +12 to +15.
            const __m512i a = _mm512_unpacklo_epi16(b01lo, b23lo), b = _mm512_unpackhi_epi16(b01lo, b23lo);
            const __m512i c = _mm512_unpacklo_epi16(b01hi, b23hi), d = _mm512_unpackhi_epi16(b01hi, b23hi);
            const __m512i ab01 = _mm512_permutex2var_epi64(a, lanes01, b),
                          cd01 = _mm512_permutex2var_epi64(c, lanes01, d);
            const __m512i ab23 = _mm512_permutex2var_epi64(a, lanes23, b),
                          cd23 = _mm512_permutex2var_epi64(c, lanes23, d);
            _mm512_storeu_si512(o, _mm512_permutex2var_epi64(ab01, lowHalves, cd01));
            _mm512_storeu_si512(o + 1, _mm512_permutex2var_epi64(ab01, highHalves, cd01));
            _mm512_storeu_si512(o + 2, _mm512_permutex2var_epi64(ab23, lowHalves, cd23));
            _mm512_storeu_si512(o + 3, _mm512_permutex2var_epi64(ab23, highHalves, cd23));
        }
    }
    return units * 8;
}
#endif

#if FRAMEKIT_AVX512
// GCC 12's unmasked forms of these pass an undefined vector to their builtin, which -Wmaybe-uninitialized reports;
// the zero-masked forms with every lane kept compile to the same instruction.
__attribute__((target("avx512f"))) inline __m512i unpackLo32(__m512i a, __m512i b)
{
    return _mm512_maskz_unpacklo_epi32(0xFFFF, a, b);
}
__attribute__((target("avx512f"))) inline __m512i unpackHi32(__m512i a, __m512i b)
{
    return _mm512_maskz_unpackhi_epi32(0xFFFF, a, b);
}
template <int Lanes> __attribute__((target("avx512f"))) inline __m512i shuffleLanes(__m512i a, __m512i b)
{
    return _mm512_maskz_shuffle_i64x2(0xFF, a, b, Lanes);
}

// The four vectors' 128-bit lanes L, in order, to dst + L * laneStride: a 4x4 transpose of lanes.
__attribute__((target("avx512f"))) inline void storeLanesTransposed(__m512i f0, __m512i f1, __m512i f2, __m512i f3,
                                                                    unsigned char *dst, std::size_t laneStride)
{
    const __m512i t0 = shuffleLanes<0x88>(f0, f1), t1 = shuffleLanes<0xDD>(f0, f1);
    const __m512i t2 = shuffleLanes<0x88>(f2, f3), t3 = shuffleLanes<0xDD>(f2, f3);
    _mm512_storeu_si512(dst, shuffleLanes<0x88>(t0, t2));
    _mm512_storeu_si512(dst + laneStride, shuffleLanes<0x88>(t1, t3));
    _mm512_storeu_si512(dst + 2 * laneStride, shuffleLanes<0xDD>(t0, t2));
    _mm512_storeu_si512(dst + 3 * laneStride, shuffleLanes<0xDD>(t1, t3));
}

// 512 elements (64 groups of 8) at a time. The 8 rows of element byte j are byte-transposed so that each quadword
// holds one group's 8 row bytes, highest bit first; one affine instruction then transposes the 8x8 bits of every
// quadword (output bit k of byte m is input bit m of byte 7 - k), giving byte j of the group's 8 elements. Within a
// 128-bit lane the unpacks keep to their lane, so vector r of byte j holds, in lane L, elements 128L + 16r to
// 128L + 16r + 15; the element bytes are interleaved lane by lane and the lanes put in order on the way out.
template <std::size_t ElementSize>
__attribute__((target("avx512f,avx512bw,gfni"))) std::size_t unshuffleGfni(const unsigned char *rows,
                                                                           unsigned char *dst, std::size_t rowBytes)
{
    const __m512i singleBits = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ull));
    const std::size_t units = rowBytes / 64;
    for (std::size_t u = 0; u < units; ++u) {
        __m512i e[ElementSize][8];
        for (std::size_t j = 0; j < ElementSize; ++j) {
            __m512i q[8];
            for (std::size_t k = 0; k < 8; ++k)
                q[7 - k] = _mm512_loadu_si512(rows + (j * 8 + k) * rowBytes + u * 64);
            __m512i a[8];
            for (int i = 0; i < 4; ++i) {
                a[2 * i] = _mm512_unpacklo_epi8(q[2 * i], q[2 * i + 1]);
                a[2 * i + 1] = _mm512_unpackhi_epi8(q[2 * i], q[2 * i + 1]);
            }
            // b: row bytes 0-3 of groups 16L + 0-3, 4-7, 8-11, 12-15; c: the same of row bytes 4-7.
            const __m512i b[4] = {_mm512_unpacklo_epi16(a[0], a[2]), _mm512_unpackhi_epi16(a[0], a[2]),
                                  _mm512_unpacklo_epi16(a[1], a[3]), _mm512_unpackhi_epi16(a[1], a[3])};
            const __m512i c[4] = {_mm512_unpacklo_epi16(a[4], a[6]), _mm512_unpackhi_epi16(a[4], a[6]),
                                  _mm512_unpacklo_epi16(a[5], a[7]), _mm512_unpackhi_epi16(a[5], a[7])};
            for (int i = 0; i < 4; ++i) {
                e[j][2 * i] = _mm512_gf2p8affine_epi64_epi8(singleBits, unpackLo32(b[i], c[i]), 0);
                e[j][2 * i + 1] = _mm512_gf2p8affine_epi64_epi8(singleBits, unpackHi32(b[i], c[i]), 0);
            }
        }
        unsigned char *out = dst + u * 512 * ElementSize;
        constexpr std::size_t laneStride = 128 * ElementSize;
        if constexpr (ElementSize == 1) {
            for (int r = 0; r < 8; r += 4)
                storeLanesTransposed(e[0][r], e[0][r + 1], e[0][r + 2], e[0][r + 3], out + 16 * r, laneStride);
        } else if constexpr (ElementSize == 2) {
            for (int r = 0; r < 8; r += 2)
                storeLanesTransposed(_mm512_unpacklo_epi8(e[0][r], e[1][r]), _mm512_unpackhi_epi8(e[0][r], e[1][r]),
                                     _mm512_unpacklo_epi8(e[0][r + 1], e[1][r + 1]),
                                     _mm512_unpackhi_epi8(e[0][r + 1], e[1][r + 1]), out + 32 * r, laneStride);
        } else {
            for (int r = 0; r < 8; ++r) {
                const __m512i lo01 = _mm512_unpacklo_epi8(e[0][r], e[1][r]),
                              hi01 = _mm512_unpackhi_epi8(e[0][r], e[1][r]);
                const __m512i lo23 = _mm512_unpacklo_epi8(e[2][r], e[3][r]),
                              hi23 = _mm512_unpackhi_epi8(e[2][r], e[3][r]);
                storeLanesTransposed(_mm512_unpacklo_epi16(lo01, lo23), _mm512_unpackhi_epi16(lo01, lo23),
                                     _mm512_unpacklo_epi16(hi01, hi23), _mm512_unpackhi_epi16(hi01, hi23), out + 64 * r,
                                     laneStride);
            }
        }
    }
    return units * 64;
}

// 1, 2 and 4-byte elements; gives the groups of 8 done.
std::size_t unshuffleGfni(const unsigned char *rows, unsigned char *dst, std::size_t rowBytes, std::size_t elementSize)
{
    switch (elementSize) {
    case 1:
        return unshuffleGfni<1>(rows, dst, rowBytes);
    case 2:
        return unshuffleGfni<2>(rows, dst, rowBytes);
    case 4:
        return unshuffleGfni<4>(rows, dst, rowBytes);
    default:
        return 0;
    }
}
#endif

} // namespace

std::vector<UnshuffleKernel> unshuffleKernels()
{
    std::vector<UnshuffleKernel> kernels;
#if FRAMEKIT_AVX512
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("gfni"))
        kernels.push_back(UnshuffleKernel::Gfni);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        kernels.push_back(UnshuffleKernel::Avx512);
#endif
#if defined(__SSE2__)
    kernels.push_back(UnshuffleKernel::Sse2);
#endif
    kernels.push_back(UnshuffleKernel::Portable);
    return kernels;
}

void bitUnshuffle(const std::byte *in, std::byte *out, std::size_t count, std::size_t elementSize)
{
    static const UnshuffleKernel fastest = unshuffleKernels().front();
    bitUnshuffle(in, out, count, elementSize, fastest);
}

void bitUnshuffle(const std::byte *in, std::byte *out, std::size_t count, std::size_t elementSize,
                  [[maybe_unused]] UnshuffleKernel kernel)
{
    const std::size_t rowBytes = count / 8;
    const auto *rows = reinterpret_cast<const unsigned char *>(in);
    auto *dst = reinterpret_cast<unsigned char *>(out);
    std::size_t done = 0;
#if FRAMEKIT_AVX512
    if (kernel == UnshuffleKernel::Gfni)
        done = unshuffleGfni(rows, dst, rowBytes, elementSize);
    if (kernel == UnshuffleKernel::Avx512)
        done = unshuffleAvx512(rows, dst, rowBytes, elementSize);
#endif
#if defined(__SSE2__)
    if (done == 0 && kernel != UnshuffleKernel::Portable && elementSize % 2 == 0 &&
        std::endian::native == std::endian::little) {
        // The 16 rows of element bytes j and j+1 for 16 groups of 8 elements, transposed: then the top bits of
        // each vector are the bytes j and j+1 of its group's last element, and each shift by one bit moves on to
        // the element before.
        done = rowBytes - rowBytes % 16;
        for (std::size_t j = 0; j < elementSize; j += 2)
            for (std::size_t g0 = 0; g0 < done; g0 += 16) {
                __m128i v[16];
                for (std::size_t r = 0; r < 16; ++r)
                    v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + (j * 8 + r) * rowBytes + g0));
                transpose16x16(v);
                for (std::size_t g = 0; g < 16; ++g) {
                    unsigned char *group = dst + (g0 + g) * 8 * elementSize + j;
                    for (std::size_t m = 8; m-- > 0;) {
                        const auto pair = static_cast<std::uint16_t>(_mm_movemask_epi8(v[g]));
                        std::memcpy(group + m * elementSize, &pair, 2);
                        v[g] = _mm_slli_epi16(v[g], 1);
                    }
                }
            }
    }
#endif
    unshuffleGroups(rows, dst, rowBytes, elementSize, done, rowBytes);
}

std::string decodeChunk(ChunkCodec codec, std::span<const std::byte> chunk, std::size_t elementSize,
                        std::span<std::byte> out)
{
    if (elementSize == 0 || out.size() % elementSize != 0)
        return "the chunk's element size does not divide its size";
    try {
        ByteCursor reader{chunk};
        return codec == ChunkCodec::Lz4 ? decodeLz4(reader, out) : decodeBitshuffleLz4(reader, elementSize, out);
    } catch (...) {
        return ombrix::currentExceptionReason();
    }
}

} // namespace framekit
