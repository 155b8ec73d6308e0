/*
 * Turns a two-dimensional array into the bytes of a one-image EDF file and stores them on disk.
 * toEdf builds the header text, pads it, and appends the elements to the same string; writeEdf
 * writes that string and turns failures into reasons. Extra entries are cleaned and checked by
 * name before they are added, so that they can neither break the header's syntax nor contradict
 * the keys taken from the array. An empty string from toEdf is the failure signal that writeEdf
 * tests.
 */
#include "edfwriter.h"

#include "imagereaders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace framekit {

namespace {

using ombrix::DType;

constexpr std::size_t kBlock = 512;

// Must list each key that toEdf writes itself; a key added there but not here could appear a
// second time through the extra entries.
constexpr std::array kDescribingKeys{"HeaderID", "Image", "ByteOrder", "DataType", "Dim_1", "Dim_2", "Size"};

// Each name returned here is one that the reader's type table knows. Bool shares its name with
// UInt8, so a Bool array is read back as UInt8.
const char *edfTypeName(DType type)
{
    switch (type) {
    case DType::Bool:
    case DType::UInt8:
        return "UnsignedByte";
    case DType::Int8:
        return "SignedByte";
    case DType::Int16:
        return "SignedShort";
    case DType::UInt16:
        return "UnsignedShort";
    case DType::Int32:
        return "SignedInteger";
    case DType::UInt32:
        return "UnsignedInteger";
    case DType::Int64:
        return "Signed64";
    case DType::UInt64:
        return "Unsigned64";
    case DType::Float32:
        return "FloatValue";
    case DType::Float64:
        break;
    }
    return "DoubleValue";
}

// Replaces characters one for one and trims afterwards: "a=b;" becomes "a b" as a key but "a=b" as
// a value, where "=" does no harm.
std::string cleaned(std::string_view text, bool isKey)
{
    std::string out(text);
    for (char &c : out)
        if (c == '{' || c == '}' || c == ';' || c == '\n' || c == '\r' || (isKey && c == '='))
            c = ' ';
    return std::string(detail::trimmed(out));
}

bool isDescribingKey(std::string_view key)
{
    return std::any_of(kDescribingKeys.begin(), kDescribingKeys.end(),
                       [&](const char *k) { return detail::equalsNoCase(k, key); });
}

void appendEntry(std::string &header, std::string_view key, std::string_view value)
{
    header.append(key).append(" = ").append(value).append(" ;\n");
}

} // namespace

std::string toEdf(const ombrix::NdArray &image, const Header &extra)
{
    if (image.ndim() != 2)
        return {};
    std::string header = "{\n";
    appendEntry(header, "HeaderID", "EH:000001:000000:000000");
    appendEntry(header, "Image", "1");
    appendEntry(header, "ByteOrder", "LowByteFirst");
    appendEntry(header, "DataType", edfTypeName(image.dtype()));
    appendEntry(header, "Dim_1", std::to_string(image.dim(1)));
    appendEntry(header, "Dim_2", std::to_string(image.dim(0)));
    appendEntry(header, "Size", std::to_string(image.nbytes()));
    for (const auto &[key, value] : extra) {
        const std::string k = cleaned(key, true);
        // The name is tested after cleaning, so a key such as "Size;" is recognised as "Size" and
        // left out too.
        if (!k.empty() && !isDescribingKey(k))
            appendEntry(header, k, cleaned(value, false));
    }
    // The closing "}\n" ends the last block of the header exactly.
    const std::size_t total = (header.size() + 2 + kBlock - 1) / kBlock * kBlock;
    // The blanks go before the closing brace, as blanks after it would count as data. A header of
    // 200 characters gets 310 blanks and the 2 closing characters, 512 in all; one of 511 no
    // longer fits and grows to 1024.
    header.append(total - header.size() - 2, ' ');
    header.append("}\n");

    const std::size_t dataStart = header.size();
    header.resize(dataStart + image.nbytes());
    // Taken only after the resize, which may move the string's storage.
    char *out = header.data() + dataStart;
    std::memcpy(out, image.rawData(), image.nbytes());
    if constexpr (std::endian::native == std::endian::big) {
        const std::size_t width = ombrix::dtypeSize(image.dtype());
        // Reverses each element in place to reach low byte first; single-byte elements have
        // nothing to reverse.
        for (std::size_t i = 0; width > 1 && i < image.nbytes(); i += width)
            std::reverse(out + i, out + i + width);
    }
    return header;
}

std::string writeEdf(const std::string &path, const ombrix::NdArray &image, const Header &extra)
{
    const std::string bytes = toEdf(image, extra);
    // A two-dimensional array always yields at least the padded header, even without elements, so
    // empty bytes can only mean a wrong number of dimensions.
    if (bytes.empty())
        return "only a two-dimensional image can be written as EDF";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return "cannot create " + path + ": " + std::strerror(errno);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what the stream still buffers, so a late failure such as a full disk shows
    // only in the test after it.
    file.close();
    if (!file)
        return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

} // namespace framekit
