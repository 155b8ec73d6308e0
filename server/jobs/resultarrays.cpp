#include "resultarrays.h"

#include "base64.h"
#include "compressor.h"
#include "npy.h"

#include <memory>
#include <new>

#include <libdeflate.h>

namespace ombrix::jobs {

namespace {

// A frame compressed at the fastest level: a 2M integer frame takes tens of milliseconds instead of the
// seconds that level 9 needs, and the client's decoder reads any level.
std::string fastPayload(const NdArray &array)
{
    const std::string npy = toNpy(array);
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(1), &libdeflate_free_compressor);
    if (!compressor)
        throw std::bad_alloc();
    std::string zlib(libdeflate_zlib_compress_bound(compressor.get(), npy.size()), '\0');
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), npy.data(), npy.size(), zlib.data(), zlib.size());
    zlib.resize(size);
    return base64::encode(zlib);
}

NdArray doubles(const std::vector<double> &values)
{
    return NdArray::fromValues<double>({values.size()}, values);
}

} // namespace

const std::vector<std::string> &ResultArrays::data1dPayloads() const
{
    std::call_once(m_data1dOnce, [this] {
        m_data1d = {compressArray(doubles(x)), compressArray(doubles(intensity)), compressArray(doubles(sigma))};
    });
    return m_data1d;
}

const std::string &ResultArrays::imagePayload() const
{
    std::call_once(m_imageOnce, [this] {
        if (!image.isEmpty())
            m_image = fastPayload(image);
        m_imageReady.store(true, std::memory_order_release);
    });
    return m_image;
}

bool ResultArrays::imagePayloadReady() const
{
    return m_imageReady.load(std::memory_order_acquire);
}

} // namespace ombrix::jobs
