/*
 * Turns the text of a geometry file into a Geometry, or into a message that says why it cannot.
 * The lines first become a map from lower-cased key to value, and the later steps look keys up
 * there, so the order of lines matters only for a repeated key. The format version decides how the
 * detector is built, after which the distance, offsets, rotations and wavelength are read the same
 * way for both versions. The inner steps report a problem by returning its text, and the outermost
 * function turns exceptions into the same kind of text.
 */
#include "poni.h"

#include "readerguard.h"
#include "textutil.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

namespace ombrix::integrate {

namespace {

using ombrix::text::lowered;
using ombrix::text::trimmed;

struct KeyValues
{
    std::map<std::string, std::string> values; // the last value of each key, keys lower-cased
    std::string unreadable; // the first line that is no comment, blank or "key: value", as the error names it
};

// The lines "key: value" as pyFAI reads the file: it passes over other lines, which are remembered here because a
// key that seems missing is often on a garbled line.
KeyValues keyValues(std::string_view text)
{
    KeyValues out;
    // The counter also advances over comments and blank lines, so the number in the message is the
    // line's place in the file.
    for (std::size_t number = 1; !text.empty(); ++number) {
        std::string_view line = ombrix::text::takeLine(text);
        const std::size_t colon = line.find(':');
        if (line.starts_with('#') || trimmed(line).empty())
            continue;
        if (colon == std::string_view::npos) {
            if (out.unreadable.empty()) {
                std::string shown(trimmed(line).substr(0, 60));
                for (char &c : shown)
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                        c = '?';
                out.unreadable = "line " + std::to_string(number) + " cannot be read: \"" + shown + "\"";
            }
            continue;
        }
        // Only the first colon splits the line, so a value may hold colons itself, as JSON and
        // Windows paths do.
        out.values[lowered(trimmed(line.substr(0, colon)))] = std::string(trimmed(line.substr(colon + 1)));
    }
    return out;
}

std::optional<double> number(const std::string &text)
{
    double value = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    // from_chars takes no leading plus sign, so it is stepped over here.
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be one finite number: "0.1 m" fails because end stops before last, and
    // an empty text fails with an error code.
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The spline file a FReLoN-like Detector_config names ("splineFile": path or null).
std::string splineFromConfig(std::string_view configJson)
{
    const auto config = nlohmann::json::parse(configJson, nullptr, false);
    // With exceptions turned off, a parse failure gives a discarded value, which is no object;
    // empty or broken JSON therefore ends here as no spline.
    if (!config.is_object())
        return {};
    for (const char *key : {"splineFile", "splinefile", "spline_file"}) {
        const auto it = config.find(key);
        if (it != config.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

std::variant<Geometry, std::string> readPoni(std::string_view text)
{
    const KeyValues read = keyValues(text);
    const auto &values = read.values;
    // Looks a key up by its lower-case spelling, since the map holds no other. The pointer leads
    // into read, so it is good for as long as read lives.
    const auto value = [&](const char *key) -> const std::string * {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };
    // A key that seems missing is often on a garbled line: the error names that line too.
    const auto missing = [&](const char *error) {
        return read.unreadable.empty() ? std::string(error) : std::string(error) + "; " + read.unreadable;
    };

    Geometry g;
    // A file without poni_version counts as version 1.
    int version = 1;
    if (const std::string *v = value("poni_version")) {
        const auto n = number(*v);
        if (!n || (*n != 1 && *n != 2))
            return "PONI: unsupported poni_version \"" + *v + "\"";
        version = static_cast<int>(*n);
    }

    const std::string *name = value("detector");
    if (version == 2) {
        const std::string *config = value("detector_config");
        if (!name)
            return missing("PONI: no Detector");
        const std::string configText = config ? *config : std::string();
        auto detector = makeDetector(*name, configText);
        if (auto *error = std::get_if<std::string>(&detector))
            return "PONI: " + *error;
        g.detector = std::get<DetectorModel>(std::move(detector));
        g.splineFile = splineFromConfig(configText);
    } else {
        // Version 1 gives the pixel sizes beside the detector's name, or alone for a generic detector.
        auto detector = makeDetector(name ? std::string_view(*name) : std::string_view("Detector"), "");
        if (auto *error = std::get_if<std::string>(&detector))
            return "PONI: " + *error;
        g.detector = std::get<DetectorModel>(std::move(detector));
        // A size given in the file replaces the one the detector came with; an absent key leaves
        // that one standing.
        for (auto [key, target] : {std::pair{"pixelsize1", &g.detector.pixel1}, {"pixelsize2", &g.detector.pixel2}})
            if (const std::string *v = value(key)) {
                const auto n = number(*v);
                if (!n)
                    return std::string("PONI: ") + key + " is not a number: \"" + *v + "\"";
                *target = *n;
            }
        if (const std::string *v = value("splinefile"); v && lowered(*v) != "none")
            g.splineFile = *v;
    }
    // Written as negated comparisons so that a NaN size is refused as well as zero.
    if (!(g.detector.pixel1 > 0) || !(g.detector.pixel2 > 0))
        return missing("PONI: no pixel size");

    // When both spellings are present, "distance" wins, and the loop below takes its "dist" entry
    // from this choice.
    const std::string *dist = value("distance") ? value("distance") : value("dist");
    if (!dist)
        return missing("PONI: no Distance");
    for (auto [key, target] : {std::pair{"dist", &g.dist},
                               {"poni1", &g.poni1},
                               {"poni2", &g.poni2},
                               {"rot1", &g.rot1},
                               {"rot2", &g.rot2},
                               {"rot3", &g.rot3},
                               {"wavelength", &g.wavelength}}) {
        const std::string *v = std::string_view(key) == "dist" ? dist : value(key);
        // Apart from the distance these keys may be absent, and the field then keeps its default
        // of 0.
        if (!v)
            continue;
        const auto n = number(*v);
        if (!n)
            return std::string("PONI: ") + key + " is not a number: \"" + *v + "\"";
        *target = *n;
    }
    if (!(g.dist > 0))
        return std::string("PONI: the distance must be positive");
    if (g.wavelength < 0)
        return std::string("PONI: the wavelength must not be negative");
    return g;
}

} // namespace

std::variant<Geometry, std::string> parsePoni(std::string_view text)
{
    try {
        return readPoni(text);
    } catch (...) {
        return "PONI: " + currentExceptionReason();
    }
}

} // namespace ombrix::integrate
