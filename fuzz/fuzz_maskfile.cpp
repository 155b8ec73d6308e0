// Mask files: any bytes in a file named like one must be refused with a reason or give a record whose
// entries have their kinds; reading the mask alone must agree with reading the whole record.
#include "fuzzcheck.h"
#include "maskfile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using ombrix::fuzz::check;

namespace {

const std::string &scratchPath()
{
    static const std::string path = "/tmp/fuzz_maskfile_" + std::to_string(getpid()) + ".omsk";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(scratchPath().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const ombrix::ReadResult<ombrix::MaskRecord> record = ombrix::readMaskFile(scratchPath());
    const ombrix::ReadResult<ombrix::NdArray> mask = ombrix::readMaskArray(scratchPath());
    check(record.value.has_value() != !record.error.empty());
    check(mask.value.has_value() != !mask.error.empty());
    // Reading the same bytes from memory (as the server does) must agree with reading the file.
    const ombrix::ReadResult<ombrix::NdArray> inMemory =
        ombrix::readMaskArrayBytes(std::string_view(reinterpret_cast<const char *>(data), size));
    check(inMemory.value.has_value() == mask.value.has_value());
    check(!mask || *inMemory.value == *mask.value);
    if (record) {
        check(record.value->roi.is_array());
        check(record.value->mask.ndim() == 2 && record.value->mask.dtype() == ombrix::DType::Int8);
        check(record.value->mask.shape() == record.value->frame.shape());
        check(mask && *mask.value == record.value->mask);
    }
    return 0;
}
