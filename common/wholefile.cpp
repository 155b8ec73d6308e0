#include "wholefile.h"

#include <fstream>
#include <sstream>

namespace ombrix {

std::optional<std::string> readWholeFile(const std::filesystem::path &path)
{
    // A folder opens as a stream on Linux and then reads as nothing: it would pass for an empty file.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

} // namespace ombrix
