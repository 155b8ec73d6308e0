#include "maskops.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ombrix::raster {

namespace {

// The passes below work on eight pixels at a time in a 64-bit word: GCC's -O2 does not vectorise loops
// whose length it does not know, and detector-sized masks make these loops the cost of an operation.
constexpr std::uint64_t kOnes = 0x0101010101010101u;

std::uint64_t load(const std::int8_t *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void store(std::int8_t *p, std::uint64_t w)
{
    std::memcpy(p, &w, sizeof w);
}

// out = a | b | c, byte by byte; `out` may be any of the inputs' memory only where noted by the caller.
void or3(std::int8_t *out, const std::int8_t *a, const std::int8_t *b, const std::int8_t *c, std::size_t n)
{
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
        store(out + j, load(a + j) | load(b + j) | load(c + j));
    for (; j < n; ++j)
        out[j] = static_cast<std::int8_t>(a[j] | b[j] | c[j]);
}

void invert(std::int8_t *m, std::size_t n)
{
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8)
        store(m + k, load(m + k) ^ kOnes);
    for (; k < n; ++k)
        m[k] = static_cast<std::int8_t>(m[k] ^ 1);
}

// 3 x 3 maximum in place, in two passes over whole rows (along each row, then across rows), keeping
// only a row or two of the values before the pass: no detector-sized buffer in fresh memory.
void grow(std::int8_t *m, std::size_t rows, std::size_t cols)
{
    if (rows == 0 || cols == 0)
        return;
    std::vector<std::int8_t> before(cols + 2, 0), above(cols, 0), here(cols);
    for (std::size_t i = 0; i < rows; ++i) {
        std::int8_t *row = m + i * cols;
        std::memcpy(before.data() + 1, row, cols);
        or3(row, before.data(), before.data() + 1, before.data() + 2, cols);
    }
    for (std::size_t i = 0; i < rows; ++i) {
        std::int8_t *row = m + i * cols;
        std::memcpy(here.data(), row, cols);
        const std::int8_t *below = i + 1 < rows ? row + cols : here.data();
        or3(row, above.data(), here.data(), below, cols);
        above.swap(here);
    }
}

} // namespace

std::string_view operationName(MaskOperation operation)
{
    switch (operation) {
    case MaskOperation::Invert:
        return "invert";
    case MaskOperation::Grow:
        return "grow";
    case MaskOperation::Shrink:
        break;
    }
    return "shrink";
}

std::optional<MaskOperation> operationByName(std::string_view name)
{
    for (MaskOperation op : {MaskOperation::Invert, MaskOperation::Grow, MaskOperation::Shrink})
        if (operationName(op) == name)
            return op;
    return std::nullopt;
}

void addMasked(const NdArray &base, NdArray &mask)
{
    if (base.shape() != mask.shape() || base.dtype() != DType::Int8 || mask.dtype() != DType::Int8)
        return;
    const std::int8_t *b = base.data<std::int8_t>();
    std::int8_t *m = mask.data<std::int8_t>();
    const std::size_t n = mask.size();
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        // Each byte's bits folded into its lowest bit: 1 for a nonzero byte.
        std::uint64_t w = load(b + k);
        w |= (w >> 4) & 0x0f0f0f0f0f0f0f0fu;
        w |= (w >> 2) & 0x0303030303030303u;
        w |= (w >> 1) & kOnes;
        store(m + k, load(m + k) | (w & kOnes));
    }
    for (; k < n; ++k)
        m[k] = static_cast<std::int8_t>(m[k] | (b[k] != 0));
}

void applyOperation(MaskOperation operation, NdArray &mask)
{
    if (mask.ndim() != 2 || mask.dtype() != DType::Int8)
        return;
    std::int8_t *m = mask.data<std::int8_t>();
    const std::size_t rows = mask.dim(0), cols = mask.dim(1);
    switch (operation) {
    case MaskOperation::Invert:
        invert(m, mask.size());
        break;
    case MaskOperation::Grow:
        grow(m, rows, cols);
        break;
    case MaskOperation::Shrink:
        invert(m, mask.size());
        grow(m, rows, cols);
        invert(m, mask.size());
        break;
    }
}

} // namespace ombrix::raster
