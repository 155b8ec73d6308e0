// Reads one line of the server's JSON into an ordered JSON value. RapidJSON's iterative reader keeps the
// parse off the call stack; the handler below builds the value with an explicit stack of open containers,
// so no input, however deep, makes either side recurse.
#include "readerguard.h"
#include "utf8.h"
#include "wire.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <unordered_map>
#include <vector>

// RapidJSON scans strings 16 bytes at a time with SSE2 when told the CPU has it; every x86-64 CPU does.
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

namespace ombrix::wire {

namespace {

using Members = std::vector<Json::object_t::value_type>;

Members &membersOf(Json &object)
{
    // ordered_map is a vector of members; appending to it directly skips the linear key search of
    // operator[], which would make an object with many members quadratic. Duplicates are resolved
    // once the object is complete.
    return static_cast<Members &>(object.get_ref<Json::object_t &>());
}

// Python keeps the last value of a repeated member at the position of its first occurrence.
void resolveDuplicateKeys(Json &object)
{
    Members &members = membersOf(object);
    if (members.size() < 2)
        return;
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(members.size());
    bool duplicates = false;
    for (const auto &member : members) {
        if (!position.emplace(member.first, 0).second) {
            duplicates = true;
            break;
        }
    }
    if (!duplicates)
        return;
    Json unique = Json::object();
    Members &kept = membersOf(unique);
    std::unordered_map<std::string, std::size_t> index;
    for (auto &member : members) {
        const auto [it, inserted] = index.emplace(member.first, kept.size());
        if (inserted)
            kept.emplace_back(member.first, std::move(member.second));
        else
            kept[it->second].second = std::move(member.second);
    }
    object = std::move(unique);
}

// Numbers arrive as their text, so that every float is read with correct rounding and the integer/float
// distinction follows the text, as in Python.
std::optional<Json> numberFromText(std::string_view text)
{
    if (text == "NaN")
        return Json(std::numeric_limits<double>::quiet_NaN());
    if (text == "Infinity")
        return Json(std::numeric_limits<double>::infinity());
    if (text == "-Infinity")
        return Json(-std::numeric_limits<double>::infinity());
    const char *begin = text.data();
    const char *end = begin + text.size();
    const bool isFloat = text.find_first_of(".eE") != std::string_view::npos;
    // The reader accepts spellings that Python's json does not ("Inf", "-NaN"); they are not numbers here.
    if (!isFloat && text.find_first_of("IN") != std::string_view::npos)
        return std::nullopt;
    if (!isFloat) {
        if (text.front() == '-') {
            std::int64_t value = 0;
            if (std::from_chars(begin, end, value).ec == std::errc())
                return Json(value);
        } else {
            std::uint64_t value = 0;
            if (std::from_chars(begin, end, value).ec == std::errc())
                return Json(value);
        }
    }
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc() && result.ptr == end)
        return Json(value);
    if (result.ec != std::errc::result_out_of_range)
        return std::nullopt;
    // Too small for a double: Python gives zero (or the nearest subnormal), as strtod does, here in the C
    // locale whatever the user's is. (Numbers too large for a double are refused by the reader itself.)
    locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (!c)
        return std::nullopt;
    const std::string copy(text);
    const double rounded = strtod_l(copy.c_str(), nullptr, c);
    freelocale(c);
    return Json(rounded);
}

class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder>
{
public:
    bool Null() { return add(Json(nullptr)); }
    bool Bool(bool value) { return add(Json(value)); }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        std::optional<Json> number = numberFromText(std::string_view(text, length));
        return number && add(std::move(*number));
    }
    bool String(const char *text, rapidjson::SizeType length, bool) { return add(Json(std::string(text, length))); }
    bool Key(const char *text, rapidjson::SizeType length, bool)
    {
        m_key.assign(text, length);
        return true;
    }
    bool StartObject() { return open(Json::object()); }
    bool EndObject(rapidjson::SizeType)
    {
        resolveDuplicateKeys(*m_open.back());
        m_open.pop_back();
        return true;
    }
    bool StartArray() { return open(Json::array()); }
    bool EndArray(rapidjson::SizeType)
    {
        m_open.pop_back();
        return true;
    }

    Json takeRoot() { return std::move(m_root); }

private:
    // Returns the new value's place; containers stay where they are while they are open, since only
    // the innermost open container ever grows.
    Json *place(Json &&value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json &parent = *m_open.back();
        if (parent.is_array()) {
            parent.get_ref<Json::array_t &>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t &>().back();
        }
        Members &members = membersOf(parent);
        members.emplace_back(m_key, std::move(value));
        return &members.back().second;
    }
    bool add(Json &&value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json &&container)
    {
        if (m_open.size() >= static_cast<std::size_t>(kMaxDepth))
            return false;
        m_open.push_back(place(std::move(container)));
        return true;
    }

    Json m_root;
    std::vector<Json *> m_open;
    std::string m_key;
};

std::optional<Json> readLine(std::string_view line)
{
    // UTF-8 is checked here over the whole line, with the same strict rules as RapidJSON's own
    // validation, because that validation goes byte by byte and takes most of the time on a line that
    // carries megabytes of base64; without it the reader copies strings with SIMD. Escapes cannot make
    // a text invalid: the reader encodes them itself.
    if (!utf8::isValid(line))
        return std::nullopt;
    // The reader works in place on a copy that ends in a NUL and enough padding for its 16-byte loads.
    constexpr std::size_t kPadding = 16;
    std::unique_ptr<char[]> text(new char[line.size() + kPadding]);
    std::memcpy(text.get(), line.data(), line.size());
    std::memset(text.get() + line.size(), 0, kPadding);

    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag |
                                rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::InsituStringStream stream(text.get());
    rapidjson::Reader reader;
    Builder builder;
    if (reader.Parse<kFlags>(stream, builder).IsError())
        return std::nullopt;
    // The reader takes a NUL byte for the end of its input; anything after one is not JSON.
    if (stream.Tell() != line.size())
        return std::nullopt;
    return builder.takeRoot();
}

} // namespace

std::optional<Json> parseLine(std::string_view line)
{
    return guardedRead(nullptr, [&] { return readLine(line); });
}

} // namespace ombrix::wire
