// An N-dimensional array that keeps its element type and shape: the array type of the whole program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ombrix {

enum class DType
{
    Bool,
    Int8,
    Int16,
    Int32,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Float32,
    Float64
};

std::size_t dtypeSize(DType type);
// The numpy name of the type ("int32", "float64", "bool").
const char *dtypeName(DType type);
bool dtypeIsFloat(DType type);

// Calls f with a value-initialised object of the C++ type of `type` (bool, int8_t ... double), so that
// generic code can be written once: dispatchDType(t, [&](auto tag) { using T = decltype(tag); ... }).
template <class F> decltype(auto) dispatchDType(DType type, F &&f)
{
    switch (type) {
    case DType::Bool:
        return f(bool{});
    case DType::Int8:
        return f(std::int8_t{});
    case DType::Int16:
        return f(std::int16_t{});
    case DType::Int32:
        return f(std::int32_t{});
    case DType::Int64:
        return f(std::int64_t{});
    case DType::UInt8:
        return f(std::uint8_t{});
    case DType::UInt16:
        return f(std::uint16_t{});
    case DType::UInt32:
        return f(std::uint32_t{});
    case DType::UInt64:
        return f(std::uint64_t{});
    case DType::Float32:
        return f(float{});
    case DType::Float64:
        break;
    }
    return f(double{});
}

template <class T> constexpr DType dtypeOf();
template <> constexpr DType dtypeOf<bool>()
{
    return DType::Bool;
}
template <> constexpr DType dtypeOf<std::int8_t>()
{
    return DType::Int8;
}
template <> constexpr DType dtypeOf<std::int16_t>()
{
    return DType::Int16;
}
template <> constexpr DType dtypeOf<std::int32_t>()
{
    return DType::Int32;
}
template <> constexpr DType dtypeOf<std::int64_t>()
{
    return DType::Int64;
}
template <> constexpr DType dtypeOf<std::uint8_t>()
{
    return DType::UInt8;
}
template <> constexpr DType dtypeOf<std::uint16_t>()
{
    return DType::UInt16;
}
template <> constexpr DType dtypeOf<std::uint32_t>()
{
    return DType::UInt32;
}
template <> constexpr DType dtypeOf<std::uint64_t>()
{
    return DType::UInt64;
}
template <> constexpr DType dtypeOf<float>()
{
    return DType::Float32;
}
template <> constexpr DType dtypeOf<double>()
{
    return DType::Float64;
}

// The number of elements of an array of `shape` whose elements take `itemSize` bytes, or nothing when
// that array could not exist: when the product of its nonzero extents, counted in bytes, exceeds what
// std::ptrdiff_t holds. The answer does not depend on the order of the extents (numpy's rule), so a
// shape and its reverse are accepted or refused together. Every array constructor and every reader
// asks this one question.
std::optional<std::size_t> shapeElementCount(std::size_t itemSize, std::span<const std::size_t> shape);

// Elements are stored contiguously in row-major order. Copies share the element buffer until one of them
// asks for mutable data, which then detaches (copy on write), so passing arrays around by value is cheap.
class NdArray
{
public:
    using Shape = std::vector<std::size_t>;

    NdArray() = default; // no elements, no dimensions: "no array" for callers that use std::optional
    // A zero-filled array. The constructors throw std::length_error for a shape that shapeElementCount()
    // refuses: readers of outside data ask shapeElementCount() first.
    NdArray(DType type, Shape shape);
    // An array whose elements are left uninitialised, for readers that fill every element at once.
    static NdArray uninitialized(DType type, Shape shape);
    // An array whose elements are the bytes at `offset` in `owner`, which the array keeps alive: a
    // reader that decoded a whole file into one buffer hands it over without copying the elements.
    // The caller makes sure the buffer holds nbytes() bytes there, aligned for the element type.
    static NdArray adopt(DType type, Shape shape, std::shared_ptr<std::byte[]> owner, std::size_t offset);
    template <class T> static NdArray fromValues(Shape shape, std::span<const T> values)
    {
        NdArray a = uninitialized(dtypeOf<T>(), std::move(shape));
        if (values.size() == a.size())
            std::copy(values.begin(), values.end(), a.data<T>());
        return a;
    }

    DType dtype() const { return m_type; }
    const Shape &shape() const { return m_shape; }
    std::size_t ndim() const { return m_shape.size(); }
    std::size_t size() const { return m_size; } // number of elements
    std::size_t nbytes() const { return m_size * dtypeSize(m_type); }
    bool isEmpty() const { return m_size == 0; }
    // Extent along `axis`, 0 when the array has fewer dimensions.
    std::size_t dim(std::size_t axis) const { return axis < m_shape.size() ? m_shape[axis] : 0; }

    const void *rawData() const { return m_data.get(); }
    void *mutableRawData();
    template <class T> const T *data() const { return checked<T>(static_cast<const T *>(rawData())); }
    template <class T> T *data() { return checked<T>(static_cast<T *>(mutableRawData())); }

    // The element at flat index i converted to double, whatever the element type.
    double valueAt(std::size_t flatIndex) const;

    // A copy with every element converted to `type` (values cast as C++ casts them).
    NdArray astype(DType type) const;
    // The same elements viewed with another shape of equal element count; an empty array otherwise.
    NdArray reshaped(Shape shape) const;
    // Rows along the first axis of a 2-D array, as 1-D arrays; a 1-D array gives nothing.
    std::vector<NdArray> rows() const;
    NdArray transposed() const; // 2-D only; other arrays are returned as they are

    bool operator==(const NdArray &other) const; // same type, shape and bytes
    bool operator!=(const NdArray &other) const { return !(*this == other); }

private:
    template <class T, class P> P checked(P p) const;
    DType m_type = DType::Float64;
    Shape m_shape;
    std::size_t m_size = 0;
    std::shared_ptr<std::byte[]> m_data;
};

// Population statistics over the elements that hold a number: NaN and the infinities (dead pixels and
// detector gaps of float frames) are left out. All zero when no element holds one.
struct ArrayStats
{
    double min = 0, max = 0, mean = 0, stddev = 0;
};
ArrayStats arrayStats(const NdArray &array);

template <class T, class P> P NdArray::checked(P p) const
{
    if (dtypeOf<T>() != m_type)
        return nullptr;
    return p;
}

} // namespace ombrix
