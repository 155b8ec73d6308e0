// ombrix-frame: looks into detector frames and mask files, and converts them to NPY.
//
//   ombrix-frame info FILE          format, shape, element type, min/max/mean and the header
//   ombrix-frame npy FILE OUT.npy   the image (or the mask of a mask file) as an NPY file
//
// Exit status 0 on success; 2 with a one-line reason on a file that cannot be read or written, or on
// wrong arguments.
#include "framekit.h"
#include "maskfile.h"
#include "ndarray.h"
#include "npy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr int kFailure = 2;

const char kUsage[] = "usage: ombrix-frame info FILE\n"
                      "       ombrix-frame npy FILE OUT.npy\n"
                      "Reads the formats of the image library and \".omsk\" mask files.\n";

// A reason on one line, whatever a library put into it.
std::string oneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

int fail(const std::string &file, const std::string &reason)
{
    std::fprintf(stderr, "ombrix-frame: %s: %s\n", file.c_str(), oneLine(reason).c_str());
    return kFailure;
}

// What a file holds, read the way the client reads it: mask files by their extension (as the client
// compares it, case-sensitively), everything else through the image library.
struct Content
{
    std::string format;
    ombrix::NdArray array;
    framekit::Header header;
};

bool load(const std::string &path, Content &content, std::string &error)
{
    if (std::string_view(path).ends_with(ombrix::MASK_EXT)) {
        ombrix::ReadResult<ombrix::MaskRecord> read = ombrix::readMaskFile(path);
        if (!read) {
            error = read.error;
            return false;
        }
        const ombrix::MaskRecord &record = *read.value;
        auto threshold = [](const std::optional<std::int64_t> &v) { return v ? std::to_string(*v) : "none"; };
        content.format = "Ombrix mask file";
        content.array = record.mask;
        content.header = {{"roi", std::to_string(record.roi.size()) + " shapes"},
                          {"less", threshold(record.less)},
                          {"more", threshold(record.more)},
                          {"frame", std::to_string(record.frame.dim(0)) + " x " + std::to_string(record.frame.dim(1)) +
                                        " " + ombrix::dtypeName(record.frame.dtype())}};
        return true;
    }
    framekit::OpenResult opened = framekit::openImage(path);
    if (!opened) {
        error = opened.error;
        return false;
    }
    content.format = opened.image->format;
    content.array = *opened.image->array;
    content.header = std::move(opened.image->header);
    return true;
}

void printInfo(const std::string &path, const Content &content)
{
    const ombrix::ArrayStats stats = ombrix::arrayStats(content.array);
    std::printf("file:   %s\n", path.c_str());
    std::printf("format: %s\n", content.format.c_str());
    std::printf("shape:  %zu x %zu (rows x columns)\n", content.array.dim(0), content.array.dim(1));
    std::printf("dtype:  %s\n", ombrix::dtypeName(content.array.dtype()));
    std::printf("min:    %.10g\nmax:    %.10g\nmean:   %.10g\n", stats.min, stats.max, stats.mean);
    std::printf("header:\n");
    for (const auto &[key, value] : content.header)
        std::printf("  %s = %s\n", oneLine(key).c_str(), oneLine(value).c_str());
}

bool writeNpy(const std::string &path, const ombrix::NdArray &array, std::string &error)
{
    const std::string bytes = ombrix::toNpy(array);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), std::streamsize(bytes.size()));
    if (out)
        out.close();
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!((command == "info" && argc == 3) || (command == "npy" && argc == 4))) {
        std::fputs(kUsage, stderr);
        return kFailure;
    }
    const std::string path = argv[2];
    Content content;
    std::string error;
    if (!load(path, content, error))
        return fail(path, error);
    if (command == "info") {
        printInfo(path, content);
        return 0;
    }
    const std::string out = argv[3];
    if (!writeNpy(out, content.array, error))
        return fail(out, "cannot write it: " + error);
    return 0;
}
