// Settings files: every option of a run in a file, with the command line's names as keys, so that a run can
// be repeated from the file written beside its outputs.
//
//   # comment
//   poni = geometry.poni
//   bins = 2000
//   radial = 0.5 40
//   no-solid-angle = true
//   dark = dark1.edf
//   dark = dark2.edf
//
// Relative paths are taken from the file's folder. Options given after --settings on the command line
// override the file's; darks add up.
#pragma once

#include "options.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::integrate::cli {

// The command-line arguments a settings file stands for, or one line naming the file's line at fault.
std::variant<std::vector<std::string>, std::string> settingsArguments(std::string_view text, const std::string &folder);

// The arguments with every "--settings FILE" replaced by the file's arguments; an error names the file.
std::variant<std::vector<std::string>, std::string> expandSettingsFiles(const std::vector<std::string> &args);

// The integration options of `o` as a settings file, paths made absolute and numbers written so that they
// read back to the same values. Options that change no output (threads, folders, inputs) are left out, so
// two runs give the same text exactly when their outputs must agree.
std::string effectiveSettings(const Options &o);

// `path` made absolute and normalised, as the run's records hold it; only normalised when the working
// folder cannot be found.
std::string absolutePath(const std::string &path);

} // namespace ombrix::integrate::cli
