// Writing a zip archive in one pass, members given as pieces of memory that are written where they lie:
// a detector-sized array goes to the file without being copied into a member buffer first.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

struct ZipMemberSource
{
    std::string name;
    std::vector<std::string_view> pieces; // the member's bytes, in order
    bool deflate = false;                 // stored as they are otherwise
    int level = 1;                        // deflate level (libdeflate, 1 to 12)
};

// Writes the archive to `path`, replacing any file there only once the whole archive is written (a
// failed write leaves the old file). The reason on failure, nothing on success. Members and the archive
// stay below 4 GiB (no zip64); larger ones are refused.
std::optional<std::string> writeZipFile(const std::string &path, std::span<const ZipMemberSource> members);

} // namespace ombrix
