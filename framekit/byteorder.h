// Byte-order helpers for the readers: files store numbers in either order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace framekit::detail {

inline constexpr bool kHostBigEndian = std::endian::native == std::endian::big;

// Reverses the bytes of each of `count` elements of `elementSize` bytes.
void swapBytes(void *data, std::size_t count, std::size_t elementSize);

template <class T> T loadLittleEndian(const unsigned char *p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    if constexpr (kHostBigEndian && sizeof(T) > 1)
        swapBytes(&value, 1, sizeof(T));
    return value;
}

} // namespace framekit::detail
