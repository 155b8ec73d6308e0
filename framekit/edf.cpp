// EDF (ESRF data format): text header blocks "{ key = value ; ... }" each followed by its binary data.
#include "edf.h"

#include "byteorder.h"
#include "imagereaders.h"
#include "textutil.h"

#include <array>
#include <cstring>

namespace framekit::detail {

namespace {

using ombrix::DType;

// A header still open after this many bytes is not an EDF header.
constexpr std::size_t kMaxHeaderBytes = std::size_t(16) << 20;

// One spelling of a DataType value and the element type it stands for. Several rows may share a
// type, but a spelling must not appear twice with different types, because the lookup stops at the
// first match.
struct EdfType
{
    std::string_view name;
    DType type;
};

// The DataType names that ESRF software, Fit2D and fabio write. "Long" is 32 bits in EDF.
constexpr std::array kEdfTypes{
    EdfType{"SignedByte", DType::Int8},
    EdfType{"Signed8", DType::Int8},
    EdfType{"UnsignedByte", DType::UInt8},
    EdfType{"Unsigned8", DType::UInt8},
    EdfType{"SignedShort", DType::Int16},
    EdfType{"Signed16", DType::Int16},
    EdfType{"UnsignedShort", DType::UInt16},
    EdfType{"Unsigned16", DType::UInt16},
    EdfType{"UnsignedShortInteger", DType::UInt16},
    EdfType{"SignedInteger", DType::Int32},
    EdfType{"Signed32", DType::Int32},
    EdfType{"UnsignedInteger", DType::UInt32},
    EdfType{"Unsigned32", DType::UInt32},
    EdfType{"SignedLong", DType::Int32},
    EdfType{"UnsignedLong", DType::UInt32},
    EdfType{"Signed64", DType::Int64},
    EdfType{"Unsigned64", DType::UInt64},
    EdfType{"FloatValue", DType::Float32},
    EdfType{"Float", DType::Float32},
    EdfType{"FloatIEEE32", DType::Float32},
    EdfType{"Float32", DType::Float32},
    EdfType{"DoubleValue", DType::Float64},
    EdfType{"Double", DType::Float64},
    EdfType{"FloatIEEE64", DType::Float64},
    EdfType{"DoubleIEEE64", DType::Float64},
};

// Searches the table in order, ignoring case, so "unsignedshort" gives UInt16. A name outside the
// table gives nothing, which describeImage turns into an error that quotes the name.
std::optional<DType> edfType(std::string_view name)
{
    for (const EdfType &t : kEdfTypes)
        if (equalsNoCase(t.name, name))
            return t.type;
    return std::nullopt;
}

// Where a key is repeated, the first entry wins. The pointer leads into `header` itself, so it
// holds only while that header lives and is not changed; null means that the key is absent.
const std::string *find(const Header &header, std::string_view key)
{
    for (const auto &[k, v] : header)
        if (equalsNoCase(k, key))
            return &v;
    return nullptr;
}

// Splits the text between the braces into one entry per line, at the first "=", so a value may
// itself contain "=". Lines without "=" and entries with an empty key are dropped; repeated keys
// are kept in file order.
Header parseHeader(std::string_view text)
{
    Header header;
    while (!text.empty()) {
        const std::string_view line = ombrix::text::takeLine(text);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, eq));
        std::string_view value = trimmed(line.substr(eq + 1));
        // Takes off one closing semicolon and then the blanks before it: "Dim_1 = 2048 ;" first
        // leaves "2048 ;", then "2048". A value without a semicolon is kept as it is.
        if (!value.empty() && value.back() == ';')
            value = trimmed(value.substr(0, value.size() - 1));
        if (!key.empty())
            header.emplace_back(std::string(key), std::string(value));
    }
    return header;
}

// The status needs no assignment here, since a new EdfScan starts as Error.
EdfScan error(std::string text)
{
    EdfScan scan;
    scan.error = std::move(text);
    return scan;
}

// Pass 0 when the end of the header is not known yet, otherwise the total length that the bytes
// must reach, counted from the start of the file.
EdfScan needMore(std::size_t needed)
{
    EdfScan scan;
    scan.status = EdfScan::Status::NeedMore;
    scan.needed = needed;
    return scan;
}

// Spelled out instead of using std::isspace, whose answer depends on the locale and which must not
// be given a negative char.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Fills the image fields of `scan` from the header of an image block; false with scan.error set when
// the header is unusable.
bool describeImage(EdfScan &scan, std::uint64_t &declaredSize, bool &sizeDeclared)
{
    const Header &header = scan.header;
    // The result of find is used without a null check, so the caller must have made sure that
    // Dim_1 exists; scanEdf does so before it calls.
    const auto dim1 = parseCount(*find(header, "Dim_1"));
    const std::string *dim2Text = find(header, "Dim_2");
    // A header without Dim_2 describes a single row. A Dim_2 that is present but unreadable is
    // still an error.
    const auto dim2 = dim2Text ? parseCount(*dim2Text) : std::optional<std::uint64_t>(1);
    if (!dim1 || !dim2) {
        scan.error = "the EDF header has an unreadable Dim_1 or Dim_2";
        return false;
    }
    if (*dim1 == 0 || *dim2 == 0) {
        scan.error = "the EDF image is empty (Dim_1 or Dim_2 is 0)";
        return false;
    }
    const std::string *typeName = find(header, "DataType");
    if (!typeName) {
        scan.error = "the EDF header has no DataType";
        return false;
    }
    const auto type = edfType(*typeName);
    if (!type) {
        scan.error = "the EDF data type \"" + *typeName + "\" is not supported";
        return false;
    }
    const std::string *order = find(header, "ByteOrder");
    // A missing ByteOrder is accepted and counts as low byte first, because bigEndian below
    // becomes true only for an explicit "HighByteFirst".
    if (order && !equalsNoCase(*order, "LowByteFirst") && !equalsNoCase(*order, "HighByteFirst")) {
        scan.error = "the EDF byte order \"" + *order + "\" is unknown";
        return false;
    }
    const std::string *compression = find(header, "Compression");
    if (compression && !compression->empty() && !equalsNoCase(*compression, "None") &&
        !equalsNoCase(*compression, "NoCompression")) {
        scan.error = "compressed EDF data (" + *compression + ") is not supported; save the image uncompressed";
        return false;
    }
    const std::string *size = find(header, "Size");
    if (!size)
        size = find(header, "EDF_BinarySize");
    // Kept apart from the value so that a declared size of 0 differs from no declaration: the
    // first is too small for an image, the second skips the comparison in scanEdf.
    sizeDeclared = size != nullptr;
    if (size) {
        const auto value = parseCount(*size);
        if (!value) {
            scan.error = "the EDF header has an unreadable Size";
            return false;
        }
        declaredSize = *value;
    }
    scan.type = *type;
    scan.bigEndian = order && equalsNoCase(*order, "HighByteFirst");
    // Dim_1 counts the pixels along a row, so it becomes the columns: Dim_1 = 3 and Dim_2 = 2 give
    // 2 rows of 3.
    scan.rows = static_cast<std::size_t>(*dim2);
    scan.cols = static_cast<std::size_t>(*dim1);
    // This check has to come before scanEdf multiplies rows, columns and element size without any
    // overflow test of its own.
    if (!imageBytes(*dim2, *dim1, ombrix::dtypeSize(*type))) {
        scan.error =
            "the EDF image is too large (" + std::to_string(*dim2) + " x " + std::to_string(*dim1) + " pixels)";
        return false;
    }
    return true;
}

} // namespace

// Each turn of the loop handles one block: skip blanks, find the braces, parse the header, then
// either step over the data of a block without Dim_1 or return at the first block that has it. No
// state survives a call, so the gzip reader can call again with a longer beginning of the same
// file and the walk restarts at byte 0.
EdfScan scanEdf(std::string_view bytes)
{
    std::size_t pos = 0;
    bool sawBlock = false;
    for (;;) {
        while (pos < bytes.size() && isBlank(bytes[pos]))
            ++pos;
        // Reaching the end between blocks means NoImage only after at least one complete block.
        // Empty or all-blank bytes ask for more instead.
        if (pos == bytes.size()) {
            if (!sawBlock)
                return needMore(0);
            EdfScan scan;
            scan.status = EdfScan::Status::NoImage;
            return scan;
        }
        if (bytes[pos] != '{')
            return error(sawBlock ? "the EDF file is damaged: no header block at byte " + std::to_string(pos)
                                  : std::string("not an EDF file: it does not begin with a header block \"{\""));
        // The first "}" closes the header, even if it stands inside a value.
        const std::size_t close = bytes.find('}', pos);
        if (close == std::string_view::npos) {
            // Without this limit, a caller that supplies bytes step by step would keep fetching
            // more for a brace that never closes.
            if (bytes.size() - pos > kMaxHeaderBytes)
                return error("the EDF header block is never closed");
            return needMore(0);
        }
        // The data begins after the line break that follows the brace, which may be "\r\n", "\n"
        // or missing. At most one break is skipped, since further bytes already belong to the
        // data.
        std::size_t dataStart = close + 1;
        if (dataStart < bytes.size() && bytes[dataStart] == '\r')
            ++dataStart;
        // With the bytes ending here, a "\n" may still follow, and the data offset would then be
        // one larger, so the decision waits for more input.
        if (dataStart == bytes.size())
            return needMore(0);
        if (bytes[dataStart] == '\n')
            ++dataStart;

        EdfScan scan;
        scan.header = parseHeader(bytes.substr(pos + 1, close - pos - 1));
        sawBlock = true;
        std::uint64_t declaredSize = 0;
        bool sizeDeclared = false;
        if (!find(scan.header, "Dim_1")) {
            // A block without an image (a general header); skip its data, if it declares any.
            const std::string *size = find(scan.header, "Size");
            const auto skip = size ? parseCount(*size) : std::optional<std::uint64_t>(0);
            if (!skip)
                return error("the EDF header has an unreadable Size");
            // Bounding the size first keeps the conversion to size_t and the sums below within
            // range.
            if (*skip > kMaxImageBytes)
                return error("the EDF file is damaged: a header block declares " + std::to_string(*skip) +
                             " bytes of data");
            // Compares with the bytes left instead of adding to the offset. With data starting at
            // 512 and a Size of 1000, the bytes must reach 1512 before the walk can go on.
            if (*skip > bytes.size() - dataStart)
                return needMore(dataStart + std::size_t(*skip));
            pos = dataStart + std::size_t(*skip);
            continue;
        }
        // describeImage has set the error text, and the status is still the initial Error.
        if (!describeImage(scan, declaredSize, sizeDeclared))
            return scan;
        // The length comes from the shape and type, not from Size: 2 x 3 pixels of UInt16 need 12
        // bytes. A larger declared Size is accepted and the surplus ignored; a smaller one is an
        // error.
        const std::size_t need = scan.rows * scan.cols * ombrix::dtypeSize(scan.type);
        if (sizeDeclared && declaredSize < need)
            return error("the EDF header declares " + std::to_string(declaredSize) + " bytes of data, but " +
                         std::to_string(scan.rows) + " x " + std::to_string(scan.cols) + " pixels need " +
                         std::to_string(need));
        scan.dataOffset = dataStart;
        // Unlike the results of needMore, this one keeps the header, shape and offset. The error
        // text is filled in as well, for callers that have no more bytes to offer.
        if (need > bytes.size() - dataStart) {
            scan.status = EdfScan::Status::NeedMore;
            scan.needed = dataStart + need;
            scan.error = "the EDF file is truncated: its image needs " + std::to_string(need) +
                         " bytes of data, the file holds " + std::to_string(bytes.size() - dataStart);
            return scan;
        }
        scan.status = EdfScan::Status::Image;
        return scan;
    }
}

// Needs a scan with status Image and the bytes it was made from, because the offset and length are
// not checked again here.
Image edfImage(const EdfScan &scan, std::string_view bytes)
{
    ombrix::NdArray array = ombrix::NdArray::uninitialized(scan.type, {scan.rows, scan.cols});
    // Copying bytewise lets the data start at any offset, whatever alignment the element type
    // needs.
    std::memcpy(array.mutableRawData(), bytes.data() + scan.dataOffset, array.nbytes());
    // Swapping is needed only when the file and the host differ in byte order.
    if (scan.bigEndian != kHostBigEndian)
        swapBytes(array.mutableRawData(), array.size(), ombrix::dtypeSize(scan.type));
    return Image{"EDF", std::move(array), scan.header};
}

// Here the bytes are the whole file, so NeedMore is final and reported as truncation, where the
// gzip reader would inflate further.
OpenResult readEdf(std::string_view bytes)
{
    const EdfScan scan = scanEdf(bytes);
    switch (scan.status) {
    case EdfScan::Status::Image:
        return OpenResult{edfImage(scan, bytes), {}};
    case EdfScan::Status::NoImage:
        return failure("the EDF file holds no image");
    case EdfScan::Status::NeedMore:
        if (bytes.empty())
            return failure("the file is empty");
        // The scan carries no text when the bytes end inside a header or inside the data of a
        // block without an image, so a general reason stands in.
        return failure(scan.error.empty() ? "the EDF file is truncated" : scan.error);
    case EdfScan::Status::Error:
        break;
    }
    return failure(scan.error);
}

} // namespace framekit::detail
