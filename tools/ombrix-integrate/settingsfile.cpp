/*
 * Translates settings files into command-line arguments and writes the settings of a run back as
 * such a file. Reading goes line by line through a table of known keys, whose kind decides how
 * many arguments a value becomes, so the command line's own parser remains the judge of the
 * values. Writing uses the same key names in a fixed order, because the text is compared whole
 * when a folder is used again. Reading stops at the first bad line, and no arguments are returned
 * then.
 */
#include "settingsfile.h"

#include "readerguard.h"
#include "textutil.h"
#include "wholefile.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace ombrix::integrate::cli {

namespace fs = std::filesystem;

namespace {

using ombrix::text::trimmed;

// Decides what follows the option: one argument for Path and Value, two for Pair, none for Flag.
// Path differs from Value in that a relative one is joined to the settings file's folder.
enum class Kind
{
    Path,
    Value,
    Pair,
    Flag
};

struct Key
{
    std::string_view name;
    Kind kind;
};

// A name outside this table is an error, so a new option needs an entry before files can use it.
// "settings" is not among them, hence one file cannot include another.
constexpr std::array kKeys = {
    Key{"poni", Kind::Path},          Key{"mask", Kind::Path},           Key{"dark", Kind::Path},
    Key{"flat", Kind::Path},          Key{"out-dir", Kind::Path},        Key{"files-from", Kind::Path},
    Key{"units", Kind::Value},        Key{"bins", Kind::Value},          Key{"split", Kind::Value},
    Key{"polarization", Kind::Value}, Key{"threads", Kind::Value},       Key{"radial", Kind::Pair},
    Key{"azimuth", Kind::Pair},       Key{"no-solid-angle", Kind::Flag}, Key{"frames", Kind::Value},
};

std::vector<std::string> words(std::string_view s)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::variant<std::vector<std::string>, std::string> readSettings(std::string_view text, const std::string &folder)
{
    std::vector<std::string> args;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::string_view line = trimmed(ombrix::text::takeLine(text));
        // Counted before blank lines and comments are skipped, so the number matches what an
        // editor shows.
        const std::string at = "line " + std::to_string(++lineNumber) + ": ";
        if (line.empty() || line.starts_with('#'))
            continue;
        // Only the first "=" splits the line; a file name after it may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return at + "not \"key = value\"";
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        const Key *key = nullptr;
        for (const Key &k : kKeys)
            if (k.name == name)
                key = &k;
        if (!key)
            return at + "unknown key \"" + std::string(name) + "\"";
        // A NUL would cut the path or value short wherever it is handled as a C string.
        if (value.empty() || value.find('\0') != std::string_view::npos)
            return at + "\"" + std::string(name) + "\" needs a value";
        const std::string option = "--" + std::string(name);
        switch (key->kind) {
        case Kind::Flag:
            // "false" adds no argument, the same as leaving the key out.
            if (value != "true" && value != "false")
                return at + "\"" + std::string(name) + "\" is true or false";
            if (value == "true")
                args.push_back(option);
            break;
        case Kind::Path: {
            const fs::path path(value);
            args.push_back(option);
            // With the folder "/data/run", "geometry.poni" becomes "/data/run/geometry.poni". The
            // folder is empty when the settings file was named without one, and the path then
            // stays relative to the working folder.
            args.push_back(path.is_relative() && !folder.empty() ? (fs::path(folder) / path).string()
                                                                 : std::string(value));
            break;
        }
        case Kind::Value:
            args.push_back(option);
            args.emplace_back(value);
            break;
        case Kind::Pair: {
            const std::vector<std::string> two = words(value);
            // "0.5 40" becomes two arguments after the option; a single number or a third one is
            // refused here, before it could shift the arguments that follow.
            if (two.size() != 2)
                return at + "\"" + std::string(name) + "\" needs two values";
            args.push_back(option);
            args.insert(args.end(), two.begin(), two.end());
            break;
        }
        }
    }
    return args;
}

} // namespace

std::variant<std::vector<std::string>, std::string> settingsArguments(std::string_view text, const std::string &folder)
{
    // Exceptions, such as running out of memory, become the error text, so callers have one kind
    // of failure to handle.
    try {
        return readSettings(text, folder);
    } catch (...) {
        return currentExceptionReason();
    }
}

std::variant<std::vector<std::string>, std::string> expandSettingsFiles(const std::vector<std::string> &args)
{
    std::vector<std::string> out;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (args[k] != "--settings") {
            out.push_back(args[k]);
            continue;
        }
        if (k + 1 == args.size())
            return std::string("--settings: missing value");
        const std::string &file = args[++k];
        const auto text = readWholeFile(file);
        if (!text)
            return file + ": cannot be read";
        auto expanded = settingsArguments(*text, fs::path(file).parent_path().string());
        if (auto *e = std::get_if<std::string>(&expanded))
            return file + ": " + *e;
        const auto &more = std::get<std::vector<std::string>>(expanded);
        // Inserted where "--settings" stood, which is what lets later options override the file's.
        // The inserted arguments are not expanded again.
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

namespace {

// Seventeen significant digits are enough to read any double back unchanged: 0.1 is written as
// 0.10000000000000001. The longest such text is about 24 characters, well within the buffer.
std::string number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

std::string effectiveSettings(const Options &o)
{
    const IntegrationSettings &s = o.settings;
    std::string out = "# The integration options of the outputs in this folder (ombrix-integrate --settings FILE)\n";
    // prepareOutputFolder compares this text byte for byte, so a change to the wording, the
    // spacing or the order of the lines makes existing folders refuse to resume without --force.
    const auto line = [&](std::string_view key, const std::string &value) {
        out.append(key).append(" = ").append(value).append("\n");
    };
    line("poni", absolutePath(o.poni));
    if (!o.mask.empty())
        line("mask", absolutePath(o.mask));
    for (const std::string &dark : o.darks)
        line("dark", absolutePath(dark));
    if (!o.flat.empty())
        line("flat", absolutePath(o.flat));
    line("units", unitTag(s.unit));
    line("bins", std::to_string(s.bins));
    line("split", s.split == Split::BBox ? "bbox" : "none");
    if (s.polarization)
        line("polarization", number(*s.polarization));
    // The key is the negative of the field: solid angle correction switched on is written as
    // "false".
    line("no-solid-angle", s.solidAngle ? "false" : "true");
    if (s.radialRange)
        line("radial", number(s.radialRange->first) + " " + number(s.radialRange->second));
    if (s.azimuth)
        line("azimuth", number(s.azimuth->a0) + " " + number(s.azimuth->a1));
    return out;
}

std::string absolutePath(const std::string &path)
{
    std::error_code error;
    // The error code keeps a missing working folder from throwing. Normalising works on the text
    // alone: "a/../b" becomes "b" and symbolic links are not resolved.
    const fs::path p = fs::absolute(path, error);
    return (error ? fs::path(path) : p).lexically_normal().string();
}

} // namespace ombrix::integrate::cli
