// CBF files as Pilatus (and fabio) write them: a CIF text header, then one MIME-framed binary section
// compressed with the byte-offset scheme (each pixel is the previous one plus a delta of 1, 2, 4 or 8
// bytes, little-endian).
#include "byteorder.h"
#include "imagereaders.h"
#include "textutil.h"

#include <cstring>

namespace framekit::detail {

namespace {

using ombrix::DType;

constexpr std::string_view kBinarySection = "--CIF-BINARY-FORMAT-SECTION--";
constexpr std::string_view kBinaryStart("\x0c\x1a\x04\xd5", 4);

// The quotes around a value such as "signed 32-bit integer" are stripped first; the size test
// keeps a lone quote from counting as both ends. Names match in any case, and an unknown one gives
// nothing.
std::optional<DType> elementType(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    struct Name
    {
        std::string_view name;
        DType type;
    };
    static constexpr Name names[] = {
        {"signed 8-bit integer", DType::Int8},   {"unsigned 8-bit integer", DType::UInt8},
        {"signed 16-bit integer", DType::Int16}, {"unsigned 16-bit integer", DType::UInt16},
        {"signed 32-bit integer", DType::Int32}, {"unsigned 32-bit integer", DType::UInt32},
        {"signed 64-bit integer", DType::Int64}, {"unsigned 64-bit integer", DType::UInt64},
    };
    for (const Name &n : names)
        if (equalsNoCase(n.name, trimmed(text)))
            return n.type;
    return std::nullopt;
}

// "# Exposure_time 0.1 s" lines of a Pilatus header and "_item value" lines of the CIF text.
void addTextHeader(std::string_view text, Header &header)
{
    while (!text.empty()) {
        // "# Exposure_time 0.1 s" loses its "# " and goes on; "###CBF" has no space after its
        // first '#' and is skipped.
        std::string_view line = trimmed(ombrix::text::takeLine(text));
        if (line.size() > 2 && line[0] == '#' && line[1] == ' ')
            line = trimmed(line.substr(2));
        else if (line.empty() || line[0] != '_')
            continue;
        // The key ends at the first separator: "Wavelength = 0.9 A" gives the key "Wavelength" and
        // the rest "= 0.9 A", whose sign is dropped below. An item with nothing after its name is
        // left out.
        const std::size_t space = line.find_first_of(" \t:=");
        if (space == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, space);
        std::string_view value = trimmed(line.substr(space + 1));
        if (!value.empty() && (value[0] == ':' || value[0] == '='))
            value = trimmed(value.substr(1));
        if (!value.empty())
            header.emplace_back(std::string(key), std::string(value));
    }
}

// The MIME fields of the binary section, continuation lines joined to their field.
Header mimeFields(std::string_view text)
{
    Header fields;
    while (!text.empty()) {
        std::string_view line = ombrix::text::takeLine(text);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // readCbf relies on this joining: a Content-Type line may name the compression only on an
        // indented line below it. A continuation before the first field has nothing to join and is
        // dropped.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // Appended piece by piece: GCC 12 at -O3 takes `" " + std::string(...)` for an overlapping copy.
            if (!fields.empty()) {
                std::string &value = fields.back().second;
                value += ' ';
                value += trimmed(line);
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            fields.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                std::string(trimmed(line.substr(colon + 1))));
    }
    return fields;
}

// Matches in any case and returns the first field of that name. The pointer leads into `fields`,
// so it holds only while that header lives unchanged.
const std::string *field(const Header &fields, std::string_view key)
{
    for (const auto &[k, v] : fields)
        if (equalsNoCase(k, key))
            return &v;
    return nullptr;
}

// Fills `out` with `count` pixels, or returns false as soon as the input ends inside or before a
// delta. The first pixel is a delta from 0. Bytes 05 80 2C 01 give two pixels: 5, then the escape
// 80 and the 16-bit delta 300, so 305. Input left over after the last pixel is ignored.
template <class T> bool decodeByteOffset(const unsigned char *in, std::size_t inSize, T *out, std::size_t count)
{
    std::uint64_t value = 0; // unsigned, so that hostile deltas wrap instead of overflowing
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos >= inSize)
            return false;
        std::int64_t delta = static_cast<std::int8_t>(in[pos]);
        pos += 1;
        // The lowest value of each width is an escape to the next wider one, so a real delta of
        // -128 has to come in the 16-bit form, as 80 80 FF.
        if (delta == -128) {
            // `pos` never exceeds `inSize`, so this subtraction cannot wrap, whereas pos + 2 would
            // need its own overflow check.
            if (inSize - pos < 2)
                return false;
            delta = loadLittleEndian<std::int16_t>(in + pos);
            pos += 2;
            if (delta == -32768) {
                if (inSize - pos < 4)
                    return false;
                delta = loadLittleEndian<std::int32_t>(in + pos);
                pos += 4;
                if (delta == std::int64_t(INT32_MIN)) {
                    if (inSize - pos < 8)
                        return false;
                    delta = loadLittleEndian<std::int64_t>(in + pos);
                    pos += 8;
                }
            }
        }
        value += static_cast<std::uint64_t>(delta);
        // The sum is kept in 64 bits and only the stored pixel is narrowed, so an unsigned type
        // gets the value modulo its range: -1 becomes 4294967295 in UInt32.
        out[i] = static_cast<T>(static_cast<std::int64_t>(value));
    }
    return true;
}

} // namespace

// Locates the section, its MIME fields and the binary marker in that order, each search starting
// from the last find, then checks every declared size before it allocates the array and decodes
// into it.
OpenResult readCbf(std::string_view bytes)
{
    if (bytes.empty())
        return failure("the file is empty");
    if (bytes.substr(0, 6) != "###CBF")
        return failure("not a CBF file: it does not begin with \"###CBF\"");
    const std::size_t section = bytes.find(kBinarySection);
    if (section == std::string_view::npos)
        return failure("the CBF file has no binary section");
    std::size_t fieldsEnd = bytes.find("\r\n\r\n", section);
    std::size_t blankLength = 4;
    const std::size_t lfOnly = bytes.find("\n\n", section);
    // Either line ending may be used, and the earlier blank line wins, so a "\n\n" that happens to
    // lie in the pixel data does not count. npos is the largest value, so a search that found
    // nothing loses the comparison, and if both failed `fieldsEnd` stays npos.
    if (lfOnly < fieldsEnd) {
        fieldsEnd = lfOnly;
        blankLength = 2;
    }
    if (fieldsEnd == std::string_view::npos)
        return failure("the CBF file is truncated inside its binary section header");
    const std::size_t headerStart = section + kBinarySection.size();
    const Header fields = mimeFields(bytes.substr(headerStart, fieldsEnd - headerStart));
    const std::size_t marker = bytes.find(kBinaryStart, fieldsEnd + blankLength);
    if (marker == std::string_view::npos)
        return failure("the CBF file is truncated: its binary data is missing");
    const std::size_t dataStart = marker + kBinaryStart.size();

    const std::string *contentType = field(fields, "Content-Type");
    if (!contentType || contentType->find("x-CBF_BYTE_OFFSET") == std::string::npos)
        return failure("the CBF compression is not supported (framekit reads byte-offset CBF files): " +
                       (contentType ? *contentType : std::string("no Content-Type")));
    // A missing encoding field is taken as binary; any other encoding would need decoding before
    // the byte offsets could be read.
    const std::string *encoding = field(fields, "Content-Transfer-Encoding");
    if (encoding && !equalsNoCase(*encoding, "BINARY"))
        return failure("the CBF transfer encoding \"" + *encoding + "\" is not supported");
    const std::string *typeText = field(fields, "X-Binary-Element-Type");
    // Without the field the pixels are read as Int32, so `type` can be empty only when `typeText`
    // is set, and the failure below may dereference it.
    const auto type = typeText ? elementType(*typeText) : std::optional<DType>(DType::Int32);
    if (!type)
        return failure("the CBF element type " + *typeText + " is not supported");

    // A field that is absent and one that is not a number both give nothing, so one test below
    // covers both.
    auto count = [&](std::string_view key) -> std::optional<std::uint64_t> {
        const std::string *text = field(fields, key);
        return text ? parseCount(*text) : std::nullopt;
    };
    const auto binarySize = count("X-Binary-Size");
    const auto elements = count("X-Binary-Number-of-Elements");
    const auto cols = count("X-Binary-Size-Fastest-Dimension");
    const auto rows = count("X-Binary-Size-Second-Dimension");
    if (!binarySize || !elements || !cols || !rows)
        return failure("the CBF binary header lacks its size, element count or dimensions");
    // The product can wrap at 64 bits and still equal the element count; imageBytes, which divides
    // instead of multiplying, refuses such dimensions below.
    if (*cols == 0 || *rows == 0 || *elements != *cols * *rows)
        return failure("the CBF dimensions " + std::to_string(*rows) + " x " + std::to_string(*cols) +
                       " do not match its " + std::to_string(*elements) + " elements");
    // Every pixel takes at least one byte, so these checks bound the image by the file's size.
    if (*binarySize > bytes.size() - dataStart)
        return failure("the CBF file is truncated: it declares " + std::to_string(*binarySize) +
                       " bytes of data and holds " + std::to_string(bytes.size() - dataStart));
    if (*elements > *binarySize || !imageBytes(*rows, *cols, ombrix::dtypeSize(*type)))
        return failure("the CBF file is damaged: " + std::to_string(*elements) + " pixels cannot fit in " +
                       std::to_string(*binarySize) + " bytes");

    // The memory starts with indeterminate values, so the array may be returned only if the
    // decoder wrote every pixel; when it reports false the array is dropped.
    ombrix::NdArray array = ombrix::NdArray::uninitialized(*type, {std::size_t(*rows), std::size_t(*cols)});
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data() + dataStart);
    // The tag's type is the C++ type of the elements, which selects the decoder instance that
    // writes them.
    const bool complete = ombrix::dispatchDType(*type, [&](auto tag) {
        using T = decltype(tag);
        // The input ends at the declared binary size, not at the end of the file, so whatever
        // follows the section is never read as pixels.
        return decodeByteOffset(in, std::size_t(*binarySize), static_cast<T *>(array.mutableRawData()), array.size());
    });
    if (!complete)
        return failure("the CBF file is damaged: its compressed data ends before the last pixel");

    // Items of the text header come first and the MIME fields after them; keys that occur twice
    // are kept twice.
    Header header;
    addTextHeader(bytes.substr(0, section), header);
    header.insert(header.end(), fields.begin(), fields.end());
    return OpenResult{Image{"CBF", std::move(array), std::move(header)}, {}};
}

} // namespace framekit::detail
