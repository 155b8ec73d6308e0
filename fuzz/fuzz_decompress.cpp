// Payloads from a server: every function of the codec must refuse or accept any bytes without a fault,
// in both modes, and base64 must give back what it encoded.
#include "base64.h"
#include "compressor.h"
#include "fuzzcheck.h"

#include <cstdint>
#include <string>
#include <string_view>

using ombrix::fuzz::check;

using namespace ombrix;

namespace {

void checkDecompress(std::string_view input, bool text)
{
    try {
        const std::string bytes = decompress(input, text);
        // Small results go round again; level 9 is too slow to recompress large ones here.
        if (bytes.size() <= 65536)
            check(decompress(compress(bytes, text), text) == bytes);
    } catch (const CompressError &) {
    }
    const std::optional<NdArray> array = decompressArray(input, text);
    if (array && array->nbytes() <= 65536)
        check(decompressArray(compressArray(*array, text), text) == array);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    checkDecompress(input, true);
    checkDecompress(input, false);
    check(base64::decode(base64::encode(input)) == std::string(input));
    return 0;
}
