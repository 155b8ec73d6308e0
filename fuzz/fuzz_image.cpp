// Image and mask files: each format's reader gets any bytes under a file name that chooses it
// (FUZZ_FILE_NAME, one fuzz target per format) and must refuse them or give a sound 2-D array.
#include "framekit.h"
#include "framereader.h"
#include "fuzzcheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

using ombrix::fuzz::check;

namespace {

void checkImage(const framekit::Image &image)
{
    if (!image.array)
        return;
    const ombrix::NdArray &array = *image.array;
    check(array.ndim() == 2 && array.size() == array.dim(0) * array.dim(1));
    // Touch every element, so that the sanitizer sees a buffer shorter than the shape claims.
    double sum = 0;
    for (std::size_t i = 0; i < array.size(); ++i)
        sum += array.valueAt(i);
    check(sum == sum || sum != sum);
}

// The frame reader reads the same bytes from a file (its own way for EDF) and gives the same image or reason; one
// reader for all inputs, so that its memory is taken again.
void checkFrameReader(std::string_view bytes, const framekit::OpenResult &fromMemory)
{
    static framekit::FrameReader reader;
    static const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                    "/fuzz_image." + std::to_string(getpid()) + ".edf";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    check(file != nullptr);
    check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    check(std::fclose(file) == 0);
    const framekit::OpenResult fromFile = reader.open(path);
    check(fromFile.error == fromMemory.error);
    check(fromFile.image.has_value() == fromMemory.image.has_value());
    if (fromFile)
        check(fromFile.image->array == fromMemory.image->array && fromFile.image->header == fromMemory.image->header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const framekit::OpenResult result = framekit::openImageBytes(bytes, FUZZ_FILE_NAME);
    check(result.image.has_value() != !result.error.empty());
    if (result) {
        check(result.image->array.has_value());
        checkImage(*result.image);
    }
    if (std::string_view(FUZZ_FILE_NAME).ends_with(".edf")) {
        const framekit::EdfImage image(bytes);
        check(image.array.has_value() == result.image.has_value());
        checkImage(image);
        checkFrameReader(bytes, result);
    }
    return 0;
}
