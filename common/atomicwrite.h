// Files written whole or not at all: the bytes go to a new temporary file in the target's folder, which is then
// renamed over the target. A reader never sees half a file, and a write that fails (a full disk, a file size
// limit) leaves an earlier file as it was.
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// "" on success, else the reason, naming `path`. The temporary file is hidden, unpredictably named and created
// fresh (never through a link); it is removed again when the write fails.
std::string writeAtomically(const std::string &path, std::string_view bytes);

// Writes all of `bytes` to the open file `fd`, going on after interruptions and short writes; false with errno
// set when it cannot.
bool writeAll(int fd, std::string_view bytes);

} // namespace ombrix
