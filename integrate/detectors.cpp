/*
 * Turns a detector name and its JSON configuration into a model, and relates that model to the
 * frames it produces. makeDetector finds a row of a constant table, fills in the defaults of the
 * row's family, then lets the configuration override them; failures come back as text in the
 * variant. The finished model is then passed to fitFrameShape, whose binning gapMask needs in
 * order to lay the blind lines between modules onto the binned frame. Nothing here changes shared
 * state, so the steps depend on each other only through the model and the binning handed on.
 */
#include "detectors.h"

#include "readerguard.h"
#include "textutil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

namespace ombrix::integrate {

namespace {

// The family decides two things: which configuration keys are accepted and which defaults a model
// starts from. Eiger and Eiger2 take the same keys but differ in module size and gaps.
enum class Family
{
    Generic,
    Pilatus,
    Eiger,
    Eiger2,
    Frelon
};

// One row of pyFAI's detector registry: the class name, its aliases and its fixed properties.
struct TableEntry
{
    const char *className;
    const char *alias; // pyFAI's aliases[0], the detector's name; nullptr when the class has none
    Family family;
    // Unbinned shape. 0 means the row fixes none; outside the Generic family it also marks an
    // abstract class, which entryMatches treats differently.
    std::size_t rows, cols;
};

// The first matching row wins. The array length must equal the number of rows written: with fewer
// rows the remainder would be zero-filled, and their null class names would reach lowered().
constexpr std::array<TableEntry, 23> kTable{{
    {"Detector", nullptr, Family::Generic, 0, 0},
    {"Pilatus100k", "Pilatus 100k", Family::Pilatus, 195, 487},
    {"Pilatus200k", "Pilatus 200k", Family::Pilatus, 407, 487},
    {"Pilatus300k", "Pilatus 300k", Family::Pilatus, 619, 487},
    {"Pilatus300kw", "Pilatus 300kw", Family::Pilatus, 195, 1475},
    {"Pilatus1M", "Pilatus 1M", Family::Pilatus, 1043, 981},
    {"Pilatus2M", "Pilatus 2M", Family::Pilatus, 1679, 1475},
    {"Pilatus6M", "Pilatus 6M", Family::Pilatus, 2527, 2463},
    {"Eiger500k", "Eiger 500k", Family::Eiger, 514, 1030},
    {"Eiger1M", "Eiger 1M", Family::Eiger, 1065, 1030},
    {"Eiger4M", "Eiger 4M", Family::Eiger, 2167, 2070},
    {"Eiger9M", "Eiger 9M", Family::Eiger, 3269, 3110},
    {"Eiger16M", "Eiger 16M", Family::Eiger, 4371, 4150},
    {"Eiger2_500k", "Eiger2 500k", Family::Eiger2, 512, 1028},
    {"Eiger2_1M", "Eiger2 1M", Family::Eiger2, 1062, 1028},
    {"Eiger2_1MW", "Eiger2 1M-W", Family::Eiger2, 512, 2068},
    {"Eiger2_2MW", "Eiger2 2M-W", Family::Eiger2, 512, 4148},
    {"Eiger2_4M", "Eiger2 4M", Family::Eiger2, 2162, 2068},
    {"Eiger2_9M", "Eiger2 9M", Family::Eiger2, 3262, 3108},
    {"Eiger2_16M", "Eiger2 16M", Family::Eiger2, 4362, 4148},
    {"FReLoN", nullptr, Family::Frelon, 2048, 2048},
    // Kept last: pyFAI's abstract classes that its factory still finds by their exact class name.
    {"Pilatus", nullptr, Family::Pilatus, 0, 0},
    {"Eiger", nullptr, Family::Eiger, 0, 0},
}};

using ombrix::text::lowered;

// pyFAI registers each class under its lower-case name and each alias with its spaces turned into "_" or
// dropped; abstract classes only under their exact class name.
bool entryMatches(const TableEntry &entry, std::string_view exact, const std::string &key)
{
    // `exact` is the name as the caller spelt it, so "Pilatus" finds the abstract class and
    // "pilatus" does not. "Detector" also has no shape, but its Generic family sends it on to the
    // case-insensitive match.
    if (entry.rows == 0 && entry.family != Family::Generic)
        return exact == entry.className;
    if (key == lowered(entry.className))
        return true;
    if (!entry.alias)
        return false;
    // "Pilatus 1M" gives "pilatus_1m" and "pilatus1m". A key that still holds a space matches
    // neither, which is why findEntry tries a second key with underscores.
    std::string underscored, joined;
    for (char c : lowered(entry.alias)) {
        underscored += c == ' ' ? '_' : c;
        if (c != ' ')
            joined += c;
    }
    return key == underscored || key == joined;
}

// The pointer refers to the static table, so it stays valid and must not be freed; it is null when
// no row matches.
const TableEntry *findEntry(std::string_view name)
{
    // As pyFAI: the name lower-cased, then the same with its spaces turned into "_".
    const std::string key = lowered(name);
    std::string underscored = key;
    std::replace(underscored.begin(), underscored.end(), ' ', '_');
    for (const TableEntry &entry : kTable) {
        if (entryMatches(entry, name, key) || entryMatches(entry, name, underscored))
            return &entry;
    }
    return nullptr;
}

std::vector<std::string> acceptedKeys(Family family)
{
    switch (family) {
    case Family::Generic:
        return {"pixel1", "pixel2", "splineFile", "max_shape"};
    case Family::Pilatus:
        return {"pixel1", "pixel2", "max_shape", "module_size", "x_offset_file", "y_offset_file"};
    case Family::Eiger:
    case Family::Eiger2:
        return {"pixel1", "pixel2", "max_shape", "module_size"};
    case Family::Frelon:
        break;
    }
    // Frelon alone gets here: its pixel size and shape stay those of the table and the family
    // defaults.
    return {"splineFile"};
}

// A pair of positive whole numbers, as pyFAI's max_shape and module_size; nullopt when the value is not one.
std::optional<std::array<std::size_t, 2>> readPair(const nlohmann::json &value)
{
    if (!value.is_array() || value.size() != 2)
        return std::nullopt;
    std::array<std::size_t, 2> pair{};
    for (std::size_t k = 0; k < 2; ++k) {
        const nlohmann::json &item = value[k];
        // The parser stores whole numbers without a minus sign as unsigned, so -5 falls through to
        // the refusal. A float passes only when it is whole: 195.0 does, 195.5 does not. Its range
        // is tested before the cast, because converting an out-of-range double to an integer is
        // undefined.
        if (item.is_number_unsigned())
            pair[k] = item.get<std::size_t>();
        else if (item.is_number_float() && item.get<double>() >= 1.0 && item.get<double>() < 1e9 &&
                 item.get<double>() == double(std::size_t(item.get<double>())))
            pair[k] = std::size_t(item.get<double>());
        else
            return std::nullopt;
        if (pair[k] == 0)
            return std::nullopt;
    }
    return pair;
}

std::string inQuotes(std::string_view text)
{
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about `"..." + std::string`.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

// Reads the keys of the configuration object into the model; the error text when one is not valid.
std::optional<std::string> applyConfig(DetectorModel &model, Family family, const nlohmann::json &config)
{
    // Values are written into the model as they are read, so after an error it may be half
    // configured; the caller returns the text and drops the model.
    const std::vector<std::string> accepted = acceptedKeys(family);
    for (const auto &[key, value] : config.items()) {
        if (std::find(accepted.begin(), accepted.end(), key) == accepted.end())
            return "detector " + model.name + " does not take the configuration key " + inQuotes(key);
        // Tested after the key itself, so an unknown key is refused even when its value is null.
        if (value.is_null())
            continue; // pyFAI's default for that argument
        if (key == "pixel1" || key == "pixel2") {
            // pyFAI ignores a pixel size of 0 (it keeps the default), as here.
            if (!value.is_number() || !(value.get<double>() >= 0.0) || !std::isfinite(value.get<double>()))
                return "detector " + model.name + ": " + key + " is not a pixel size in metres";
            if (value.get<double>() > 0.0)
                (key == "pixel1" ? model.pixel1 : model.pixel2) = value.get<double>();
        } else if (key == "max_shape" || key == "module_size") {
            const auto pair = readPair(value);
            if (!pair)
                return "detector " + model.name + ": " + key + " is not a pair of positive whole numbers";
            if (key == "max_shape") {
                model.rows = (*pair)[0];
                model.cols = (*pair)[1];
            } else {
                // Only the sizes are replaced; the gaps keep the family's values, such as 17 and 7
                // for Pilatus.
                model.modules.size1 = (*pair)[0];
                model.modules.size2 = (*pair)[1];
            }
        } else if (key == "splineFile") {
            if (!value.is_string())
                return "detector " + model.name + ": splineFile is not a file name";
            model.splineFile = value.get<std::string>();
        } else {
            // Reached by x_offset_file and y_offset_file, which are in the accepted list so that a
            // null value passes and any other gets this more precise message.
            return "detector " + model.name + ": pixel offset files (" + key + ") are not supported";
        }
    }
    return std::nullopt;
}

std::variant<DetectorModel, std::string> configuredModel(std::string_view name, std::string_view configJson)
{
    const TableEntry *entry = findEntry(name);
    if (!entry)
        return "unknown detector " + inQuotes(name);

    DetectorModel model;
    model.name = entry->alias ? entry->alias : entry->className;
    model.rows = entry->rows;
    model.cols = entry->cols;
    // Family defaults go in before the configuration is applied, so that its keys can override
    // them. Module layouts are listed as size1, size2, gap1, gap2. They agree with the table:
    // Pilatus 1M has 5 · 195 + 4 · 17 = 1043 rows and 2 · 487 + 7 = 981 columns.
    switch (entry->family) {
    case Family::Generic:
        break;
    case Family::Pilatus:
        model.pixel1 = model.pixel2 = 172e-6;
        model.negativeIsInvalid = true;
        model.modules = {195, 487, 17, 7};
        break;
    case Family::Eiger:
        model.pixel1 = model.pixel2 = 75e-6;
        model.modules = {514, 1030, 37, 10};
        break;
    case Family::Eiger2:
        model.pixel1 = model.pixel2 = 75e-6;
        model.modules = {512, 1028, 38, 12};
        break;
    case Family::Frelon:
        model.pixel1 = model.pixel2 = 50e-6;
        break;
    }

    const bool blank =
        std::all_of(configJson.begin(), configJson.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    if (!blank) {
        // With exceptions switched off, malformed text yields a discarded value, tested below
        // together with valid JSON that is not an object, such as an array.
        const nlohmann::json config = nlohmann::json::parse(configJson, nullptr, false);
        if (config.is_discarded() || !config.is_object())
            return "detector " + model.name + ": the configuration is not a JSON object";
        if (auto error = applyConfig(model, entry->family, config))
            return *error;
    }
    return model;
}

} // namespace

std::variant<DetectorModel, std::string> makeDetector(std::string_view name, std::string_view configJson)
{
    // Whatever is thrown while the model is built, a failed allocation for instance, becomes the
    // error text that callers expect.
    try {
        return configuredModel(name, configJson);
    } catch (...) {
        return "detector " + inQuotes(name) + ": " + currentExceptionReason();
    }
}

std::variant<Binning, std::string> fitFrameShape(const DetectorModel &model, std::size_t rows, std::size_t cols)
{
    // Must come before the remainders below, which would otherwise divide by zero.
    if (rows == 0 || cols == 0)
        return "the frame is empty (" + std::to_string(rows) + " x " + std::to_string(cols) + ")";
    if (model.rows == 0 || model.cols == 0)
        return Binning{};
    // The axes are independent: a 1024 x 512 frame from the 2048 x 2048 FReLoN gives (2, 4). A
    // frame larger than the model leaves a non-zero remainder and is refused.
    if (model.rows % rows == 0 && model.cols % cols == 0)
        return Binning{model.rows / rows, model.cols / cols};
    return "the frame is " + std::to_string(rows) + " x " + std::to_string(cols) + " pixels, which is neither the " +
           model.name + " shape " + std::to_string(model.rows) + " x " + std::to_string(model.cols) +
           " nor a whole binning of it";
}

std::vector<std::uint8_t> gapMask(const DetectorModel &model, Binning binning)
{
    const ModuleLayout &m = model.modules;
    // An empty mask stands for no gaps. The binning test also keeps binLines from dividing by
    // zero.
    if (m.size1 == 0 || m.size2 == 0 || model.rows == 0 || model.cols == 0 || binning.b1 == 0 || binning.b2 == 0)
        return {};
    // pyFAI's module rule: after each module of `size` pixels come `gap` blind ones, up to the detector's edge.
    auto blindLines = [](std::size_t count, std::size_t size, std::size_t gap) {
        std::vector<std::uint8_t> blind(count, 0);
        // For 981 columns, size 487 and gap 7, columns 487 to 493 are blind; the next start is
        // 981, which ends the loop. The min() below trims a gap cut by the detector's edge, as a
        // configured max_shape can cause. A zero size and gap would never advance, hence the test
        // above.
        for (std::size_t start = size; start < count; start += size + gap)
            std::fill(blind.begin() + std::ptrdiff_t(start),
                      blind.begin() + std::ptrdiff_t(std::min(count, start + gap)), std::uint8_t{1});
        return blind;
    };
    const std::vector<std::uint8_t> blindRows = blindLines(model.rows, m.size1, m.gap1);
    const std::vector<std::uint8_t> blindCols = blindLines(model.cols, m.size2, m.gap2);
    if (std::find(blindRows.begin(), blindRows.end(), 1) == blindRows.end() &&
        std::find(blindCols.begin(), blindCols.end(), 1) == blindCols.end())
        return {};

    // A binned pixel is blind when any detector pixel under it is (pyFAI: binning(mask) > 0). Rows and columns
    // are blind as whole lines, so binning each line list is enough.
    auto binLines = [](const std::vector<std::uint8_t> &blind, std::size_t factor) {
        std::vector<std::uint8_t> binned(blind.size() / factor, 0);
        // The bound stops at whole groups, so k / factor stays inside `binned`. With a factor of
        // 3, blind columns 487 to 493 make binned columns 162 to 164 blind, although 162 also
        // covers the sensitive column 486.
        for (std::size_t k = 0; k < binned.size() * factor; ++k)
            binned[k / factor] |= blind[k];
        return binned;
    };
    const std::vector<std::uint8_t> rowsBinned = binLines(blindRows, binning.b1);
    const std::vector<std::uint8_t> colsBinned = binLines(blindCols, binning.b2);
    // Row-major in the frame's shape; a pixel is blind when its row or its column is.
    std::vector<std::uint8_t> mask(rowsBinned.size() * colsBinned.size());
    for (std::size_t i = 0; i < rowsBinned.size(); ++i)
        for (std::size_t j = 0; j < colsBinned.size(); ++j)
            mask[i * colsBinned.size() + j] = rowsBinned[i] | colsBinned[j];
    return mask;
}

std::vector<std::string> detectorNames()
{
    std::vector<std::string> names;
    // Rows without a shape are skipped, which leaves out both the generic detector and the
    // abstract classes.
    for (const TableEntry &entry : kTable)
        if (entry.rows > 0)
            names.emplace_back(entry.alias ? entry.alias : entry.className);
    return names;
}

} // namespace ombrix::integrate
