// Small text files (settings, frame lists, PONI, tables) read whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ombrix {

// The file's bytes, or nothing when `path` is a folder or cannot be opened. Pipes are read like files, so a
// list can come from a shell's process substitution.
std::optional<std::string> readWholeFile(const std::filesystem::path &path);

} // namespace ombrix
