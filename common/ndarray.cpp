/*
 * Implements the array type: element buffers are allocated or adopted here, then shared,
 * converted, reshaped, compared and summarised. Creation goes through one shape check, so the
 * stored element count agrees with the shape and its byte count fits std::ptrdiff_t. Code that
 * depends on the element type is written once as a generic lambda and chosen at run time by
 * dispatchDType. Copies share one reference-counted buffer, and writers go through
 * mutableRawData(), which gives the array a buffer of its own first.
 */
#include "ndarray.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace ombrix {

std::size_t dtypeSize(DType type)
{
    return dispatchDType(type, [](auto tag) { return sizeof(tag); });
}

const char *dtypeName(DType type)
{
    // Float64 leaves the switch for the final return, which also answers for a value outside the
    // enumeration.
    switch (type) {
    case DType::Bool:
        return "bool";
    case DType::Int8:
        return "int8";
    case DType::Int16:
        return "int16";
    case DType::Int32:
        return "int32";
    case DType::Int64:
        return "int64";
    case DType::UInt8:
        return "uint8";
    case DType::UInt16:
        return "uint16";
    case DType::UInt32:
        return "uint32";
    case DType::UInt64:
        return "uint64";
    case DType::Float32:
        return "float32";
    case DType::Float64:
        break;
    }
    return "float64";
}

bool dtypeIsFloat(DType type)
{
    return type == DType::Float32 || type == DType::Float64;
}

std::optional<std::size_t> shapeElementCount(std::size_t itemSize, std::span<const std::size_t> shape)
{
    const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    std::size_t bytes = std::max<std::size_t>(itemSize, 1);
    bool empty = false;
    for (std::size_t extent : shape) {
        // A zero extent does not end the loop, because the remaining extents must still be
        // checked: with 8-byte elements and a 64-bit size, {0, 2^62} is refused just as {2^62, 0}
        // is.
        if (extent == 0) {
            empty = true;
            continue;
        }
        // Dividing the limit tests the product before it is formed, so the multiplication cannot
        // wrap. For 8-byte elements and shape {3, 4}, bytes goes 8, 24, 96, and the result is 96 /
        // 8 = 12.
        if (bytes > limit / extent)
            return std::nullopt;
        bytes *= extent;
    }
    return empty ? 0 : bytes / std::max<std::size_t>(itemSize, 1);
}

namespace {

std::size_t elementCount(DType type, const NdArray::Shape &shape)
{
    const std::optional<std::size_t> count = shapeElementCount(dtypeSize(type), shape);
    if (!count)
        throw std::length_error("array too large");
    return *count;
}

} // namespace

NdArray NdArray::uninitialized(DType type, Shape shape)
{
    NdArray a;
    a.m_type = type;
    // The count is taken before the shape is moved away on the next line.
    a.m_size = elementCount(type, shape);
    a.m_shape = std::move(shape);
    // new[] of std::byte leaves the memory untouched: fresh pages are only paid for once, by the writer.
    a.m_data.reset(new std::byte[std::max<std::size_t>(a.nbytes(), 1)]);
    return a;
}

NdArray NdArray::adopt(DType type, Shape shape, std::shared_ptr<std::byte[]> owner, std::size_t offset)
{
    NdArray a;
    a.m_type = type;
    a.m_size = elementCount(type, shape);
    a.m_shape = std::move(shape);
    // The address is computed before owner is moved from. The aliasing constructor then points at
    // the elements while keeping the whole buffer alive, so any other holder of that buffer counts
    // as a sharer in mutableRawData().
    std::byte *elements = owner.get() + offset;
    a.m_data = std::shared_ptr<std::byte[]>(std::move(owner), elements);
    return a;
}

NdArray::NdArray(DType type, Shape shape)
{
    *this = uninitialized(type, std::move(shape));
    std::memset(m_data.get(), 0, nbytes());
}

// Returns null for a default-constructed array. Fetch the pointer again after copying the array:
// writes through an older pointer would show in the copy too.
void *NdArray::mutableRawData()
{
    if (m_data && m_data.use_count() > 1) {
        std::shared_ptr<std::byte[]> copy(new std::byte[std::max<std::size_t>(nbytes(), 1)]);
        std::memcpy(copy.get(), m_data.get(), nbytes());
        m_data = std::move(copy);
    }
    return m_data.get();
}

// The index must be below size(). 64-bit integers beyond 2^53 may be rounded.
double NdArray::valueAt(std::size_t flatIndex) const
{
    return dispatchDType(m_type, [&](auto tag) {
        using T = decltype(tag);
        return static_cast<double>(static_cast<const T *>(rawData())[flatIndex]);
    });
}

NdArray NdArray::astype(DType type) const
{
    // The same type needs no conversion, so the result shares this array's buffer.
    if (type == m_type)
        return *this;
    NdArray out = uninitialized(type, m_shape);
    dispatchDType(m_type, [&](auto from) {
        using F = decltype(from);
        // The outer dispatch fixes the source type and the inner one the target type, so the loop
        // is compiled for each pair. A float 2.7 becomes 2 as an integer, and any nonzero value
        // becomes true as a bool.
        dispatchDType(type, [&](auto to) {
            using T = decltype(to);
            const F *src = static_cast<const F *>(rawData());
            T *dst = static_cast<T *>(out.mutableRawData());
            for (std::size_t i = 0; i < m_size; ++i)
                dst[i] = static_cast<T>(src[i]);
        });
    });
    return out;
}

NdArray NdArray::reshaped(Shape shape) const
{
    // A different count gives the empty array, but a shape too large to exist makes elementCount
    // throw.
    if (elementCount(m_type, shape) != m_size)
        return {};
    NdArray out = *this;
    out.m_shape = std::move(shape);
    return out;
}

std::vector<NdArray> NdArray::rows() const
{
    std::vector<NdArray> result;
    if (ndim() != 2)
        return result;
    const std::size_t cols = m_shape[1];
    // Row r starts r * rowBytes into the buffer: with three int16 columns a row takes 6 bytes and
    // row 2 starts at byte 12. Each row gets its own copy.
    const std::size_t rowBytes = cols * dtypeSize(m_type);
    for (std::size_t r = 0; r < m_shape[0]; ++r) {
        NdArray row = uninitialized(m_type, {cols});
        std::memcpy(row.mutableRawData(), static_cast<const std::byte *>(rawData()) + r * rowBytes, rowBytes);
        result.push_back(std::move(row));
    }
    return result;
}

NdArray NdArray::transposed() const
{
    if (ndim() != 2)
        return *this;
    const std::size_t rowsIn = m_shape[0], colsIn = m_shape[1];
    NdArray out = uninitialized(m_type, {colsIn, rowsIn});
    // An empty array may still have a huge extent, which the loops below would walk.
    if (isEmpty())
        return out;
    dispatchDType(m_type, [&](auto tag) {
        using T = decltype(tag);
        const T *src = static_cast<const T *>(rawData());
        T *dst = static_cast<T *>(out.mutableRawData());
        // In a 2 x 3 array the element at row 0, column 2 moves from index 2 to index 2 * 2 + 0 =
        // 4.
        for (std::size_t r = 0; r < rowsIn; ++r)
            for (std::size_t c = 0; c < colsIn; ++c)
                dst[c * rowsIn + r] = src[r * colsIn + c];
    });
    return out;
}

bool NdArray::operator==(const NdArray &other) const
{
    // Comparing bytes makes NaNs with identical bits equal, and 0.0 different from -0.0. The size
    // test keeps null buffers away from memcmp.
    return m_type == other.m_type && m_shape == other.m_shape &&
           (nbytes() == 0 || std::memcmp(rawData(), other.rawData(), nbytes()) == 0);
}

namespace {

// Whether an element takes part in the statistics: every integer does, a float only when it is finite.
template <class T> bool holdsNumber(T v)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(v);
    else
        return true;
}

// One pass over the elements: detector frames are large and reading them twice costs more than the
// arithmetic. Sums are taken relative to the first element that holds a number, which keeps the variance
// accurate when the spread is small against the mean, and in four lanes so the adds do not wait on each
// other. Skipped elements add 0 rather than branch, so the loop stays the same for every element.
template <class T> ArrayStats statsOf(const T *p, std::size_t n)
{
    // Minimum, maximum and shift need a finite start: a NaN shift would turn every sum into NaN.
    std::size_t first = 0;
    while (first < n && !holdsNumber(p[first]))
        ++first;
    if (first == n)
        return {};
    T lo = p[first], hi = p[first];
    const double shift = static_cast<double>(p[first]);
    double sums[4] = {}, squares[4] = {};
    std::size_t taken[4] = {};
    const auto take = [&](std::size_t lane, T v) {
        const bool number = holdsNumber(v);
        lo = number && v < lo ? v : lo;
        hi = number && v > hi ? v : hi;
        const double d = number ? static_cast<double>(v) - shift : 0.0;
        sums[lane] += d;
        squares[lane] += d * d;
        taken[lane] += number;
    };
    std::size_t i = first;
    // With n = 10 and first = 1, the groups start at 1 and 5, and element 9 is left for lane 0.
    for (; i + 4 <= n; i += 4)
        for (std::size_t lane = 0; lane < 4; ++lane)
            take(lane, p[i + lane]);
    for (; i < n; ++i)
        take(0, p[i]);
    const double count = static_cast<double>(taken[0] + taken[1] + taken[2] + taken[3]);
    // The count is at least 1, since the first element is a number. For 10, NaN, 12, 14 the shift
    // is 10 and the offsets sum to 6 over 3 elements, giving mean 12 and variance 20 / 3 - 4,
    // about 2.67.
    const double meanOffset = (sums[0] + sums[1] + sums[2] + sums[3]) / count;
    const double variance = (squares[0] + squares[1] + squares[2] + squares[3]) / count - meanOffset * meanOffset;
    // Rounding can leave a tiny negative variance, whose square root would be NaN.
    return {static_cast<double>(lo), static_cast<double>(hi), shift + meanOffset,
            std::sqrt(variance > 0 ? variance : 0.0)};
}

} // namespace

ArrayStats arrayStats(const NdArray &array)
{
    if (array.isEmpty())
        return {};
    return dispatchDType(array.dtype(), [&](auto tag) {
        using T = decltype(tag);
        // The array is const, so this reads the shared buffer without detaching it.
        return statsOf(array.data<T>(), array.size());
    });
}

} // namespace ombrix
