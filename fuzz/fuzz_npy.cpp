// NPY arrays from payloads and files: any bytes are refused or read without a fault, reading in place
// agrees with reading by copy, and what was read is written and read back unchanged.
#include "fuzzcheck.h"
#include "npy.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using ombrix::fuzz::check;

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::optional<NdArray> array = fromNpy(input);

    std::shared_ptr<std::byte[]> copy(new std::byte[size + 1]);
    std::memcpy(copy.get(), data, size);
    check(adoptNpy(std::move(copy), size) == array);

    std::size_t needed = 0;
    const std::optional<NpyHeader> header = readNpyHeader(input, &needed);
    check(!array || (header && header->dataOffset + header->dataBytes <= size));
    check(!header || needed == 0);

    if (array)
        check(fromNpy(toNpy(*array)) == array);
    return 0;
}
