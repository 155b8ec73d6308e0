// Writing a zip archive in one pass, members given as pieces of memory that are written where they lie:
// a detector-sized array goes to the file without being copied into a member buffer first. Members to be
// deflated are compressed side by side on the machine's cores.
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
    // Deflated where that pays: a member whose sample (or whole) does not shrink by a tenth is stored, so that
    // noise costs one sample's compression and no more. Stored as they are otherwise.
    bool deflate = false;
    int level = 1; // deflate level (libdeflate, 1 to 12)
};

// Writes the archive to `path`, replacing any file there only once the whole archive is written (a
// failed write leaves the old file). The reason on failure, nothing on success. Members and the archive
// stay below 4 GiB (no zip64); larger ones are refused.
std::optional<std::string> writeZipFile(const std::string &path, std::span<const ZipMemberSource> members);

} // namespace ombrix
