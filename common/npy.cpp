/*
 * Converts arrays to NPY bytes and back. Writing builds a padded header and appends the elements,
 * byte-swapped on a big-endian machine. Reading follows a fixed order: parseNpyHeader turns the
 * text header into an NpyHeader, holdsData compares the declared length with the input, the
 * elements are copied or their buffer adopted, and finishArray then corrects byte order, bool
 * values and memory order. Each later step relies on the checks before it, so the order must stay.
 * The public readers run this work inside guardedRead, which turns an exception into an empty
 * result.
 */
#include "npy.h"

#include "readerguard.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace ombrix {

namespace {

// The hex escape stops at N, which is not a hex digit, so the literal is one byte 0x93 followed by
// five letters.
constexpr std::string_view kMagic("\x93NUMPY", 6);

// A type without a case of its own falls to 'i', so a new unsigned or floating DType has to be
// listed here or it is written as a signed integer.
char descrKind(DType type)
{
    switch (type) {
    case DType::Bool:
        return 'b';
    case DType::Float32:
    case DType::Float64:
        return 'f';
    case DType::UInt8:
    case DType::UInt16:
    case DType::UInt32:
    case DType::UInt64:
        return 'u';
    default:
        return 'i';
    }
}

// Int32 gives "<i4" and UInt8 gives "|u1". The '<' is right on any machine because toNpy stores
// little-endian elements.
std::string descrOf(DType type)
{
    const std::size_t size = dtypeSize(type);
    // numpy writes '|' for one-byte types, whose byte order does not matter.
    std::string descr(1, size == 1 ? '|' : '<');
    descr += descrKind(type);
    descr += std::to_string(size);
    return descr;
}

// The inverse of descrOf without its byte-order mark. Kind and size have to fit together: 'f' with
// 4 is Float32, while 'f' with 2 gives nothing.
std::optional<DType> dtypeFromDescr(char kind, std::size_t size)
{
    switch (kind) {
    case 'b':
        return size == 1 ? std::optional(DType::Bool) : std::nullopt;
    case 'i':
        switch (size) {
        case 1:
            return DType::Int8;
        case 2:
            return DType::Int16;
        case 4:
            return DType::Int32;
        case 8:
            return DType::Int64;
        }
        return std::nullopt;
    case 'u':
        switch (size) {
        case 1:
            return DType::UInt8;
        case 2:
            return DType::UInt16;
        case 4:
            return DType::UInt32;
        case 8:
            return DType::UInt64;
        }
        return std::nullopt;
    case 'f':
        switch (size) {
        case 4:
            return DType::Float32;
        case 8:
            return DType::Float64;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A tiny reader for the Python dict literal of the header: {'descr': '<i4', 'fortran_order': False,
// 'shape': (3, 4), }. Only the three keys that numpy writes are accepted, each once.
class HeaderParser
{
public:
    explicit HeaderParser(std::string_view text) : m_text(text) {}

    // The outputs may be partly filled when this returns false, so they count only after true.
    bool parse(std::string &descr, bool &fortran, NdArray::Shape &shape)
    {
        bool haveDescr = false, haveOrder = false, haveShape = false;
        skipSpace();
        if (!eat('{'))
            return false;
        for (;;) {
            skipSpace();
            if (eat('}'))
                break;
            std::string key;
            if (!readString(key))
                return false;
            skipSpace();
            if (!eat(':'))
                return false;
            skipSpace();
            // A key seen twice fails its have-test and drops to the final else, which refuses the
            // header just as it does an unknown key.
            if (key == "descr" && !haveDescr) {
                haveDescr = readString(descr);
                if (!haveDescr)
                    return false;
            } else if (key == "fortran_order" && !haveOrder) {
                if (eatWord("True"))
                    fortran = true;
                else if (eatWord("False"))
                    fortran = false;
                else
                    return false;
                haveOrder = true;
            } else if (key == "shape" && !haveShape) {
                if (!readShape(shape))
                    return false;
                haveShape = true;
            } else {
                return false;
            }
            skipSpace();
            // After a comma the loop starts again and accepts '}' at once, which is how the
            // trailing comma in "(3, 4), }" passes.
            if (eat(','))
                continue;
            skipSpace();
            if (!eat('}'))
                return false;
            break;
        }
        // The padding spaces and the closing newline are blanks too; anything else left after the
        // dict makes the header damaged.
        skipSpace();
        return m_pos == m_text.size() && haveDescr && haveOrder && haveShape;
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' || m_text[m_pos] == '\t'))
            ++m_pos;
    }
    bool eat(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool eatWord(std::string_view word)
    {
        // m_pos never passes the end of m_text, so substr cannot throw here; at the end it gives
        // an empty view, which differs from the word.
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }
    bool readString(std::string &out)
    {
        if (m_pos >= m_text.size() || (m_text[m_pos] != '\'' && m_text[m_pos] != '"'))
            return false;
        const char quote = m_text[m_pos++];
        // The string ends at the next quote of the same kind; backslash escapes are not
        // interpreted.
        const std::size_t end = m_text.find(quote, m_pos);
        if (end == std::string_view::npos)
            return false;
        out.assign(m_text.substr(m_pos, end - m_pos));
        m_pos = end + 1;
        return true;
    }
    bool readShape(NdArray::Shape &shape)
    {
        shape.clear();
        if (!eat('('))
            return false;
        // Accepts "()" for no dimensions, "(3,)" and "(3)" for one, and "(3, 4)" for two. "(,)"
        // fails because a comma needs digits before it.
        for (;;) {
            skipSpace();
            if (eat(')'))
                return true;
            std::size_t value = 0;
            bool digits = false;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
                const std::size_t digit = static_cast<std::size_t>(m_text[m_pos] - '0');
                // Tested before multiplying, so value * 10 + digit cannot wrap around.
                if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
                    return false;
                value = value * 10 + digit;
                digits = true;
                ++m_pos;
            }
            if (!digits || shape.size() >= 32)
                return false;
            shape.push_back(value);
            skipSpace();
            if (eat(','))
                continue;
            skipSpace();
            return eat(')');
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Returns false so that a bool function can report and leave in one statement; functions returning
// an optional ignore the result.
bool fail(std::string *error, const char *reason)
{
    if (error)
        *error = reason;
    return false;
}

// Reverses the bytes within each element and leaves the element order alone: with size 4, 01 02 03
// 04 becomes 04 03 02 01.
void byteSwapInPlace(std::byte *data, std::size_t count, std::size_t size)
{
    for (std::size_t i = 0; i < count; ++i)
        std::reverse(data + i * size, data + (i + 1) * size);
}

} // namespace

std::string npyHeader(const NdArray &array)
{
    std::string header = "{'descr': '" + descrOf(array.dtype()) + "', 'fortran_order': False, 'shape': (";
    for (std::size_t i = 0; i < array.ndim(); ++i) {
        header += std::to_string(array.shape()[i]);
        // A single dimension needs its trailing comma, "(5,)", since in Python "(5)" is a plain
        // number and not a tuple.
        if (i + 1 < array.ndim() || array.ndim() == 1)
            header += i + 1 < array.ndim() ? ", " : ",";
    }
    header += "), }";
    // Magic (6) + version (2) + length (2) + header + '\n' is padded to a multiple of 64 with spaces.
    const std::size_t unpadded = kMagic.size() + 4 + header.size() + 1;
    // For an Int32 array of shape (3, 4) the dict has 59 characters, so unpadded is 6 + 4 + 59 + 1
    // = 70. 58 spaces bring the file header to 128 bytes, and the length field holds 118. The
    // outer % 64 adds nothing when the size already fits.
    header.append((64 - unpadded % 64) % 64, ' ');
    header += '\n';

    std::string out;
    out.reserve(kMagic.size() + 4 + header.size());
    out += kMagic;
    out += '\x01';
    // Appended as a char, because a string literal would end at the zero byte and add nothing.
    out += '\x00';
    out += static_cast<char>(header.size() & 0xff);
    out += static_cast<char>((header.size() >> 8) & 0xff);
    out += header;
    return out;
}

std::string toNpy(const NdArray &array)
{
    std::string out = npyHeader(array);
    out.reserve(out.size() + array.nbytes());
    const std::size_t dataStart = out.size();
    out.append(static_cast<const char *>(array.rawData()), array.nbytes());
    if constexpr (std::endian::native == std::endian::big)
        byteSwapInPlace(reinterpret_cast<std::byte *>(out.data() + dataStart), array.size(), dtypeSize(array.dtype()));
    return out;
}

namespace {

std::optional<NpyHeader> parseNpyHeader(std::string_view bytes, std::size_t *needed, std::string *error)
{
    // For input that merely ends too early. A caller that grows its buffer to `needed` may be
    // asked more than once: for 10 bytes, for 12 in versions 2 and 3, then for the whole header.
    const auto wantMore = [&](std::size_t length) {
        if (needed)
            *needed = length;
        fail(error, "truncated NPY header");
        return std::nullopt;
    };
    // Cleared first, so that a failure that does not go through wantMore leaves 0 behind.
    if (needed)
        *needed = 0;
    // A short input is compared with just as much of the magic as it holds, so a correct first
    // half counts as truncated and not as a wrong magic.
    if (bytes.substr(0, kMagic.size()) != kMagic.substr(0, std::min(bytes.size(), kMagic.size()))) {
        fail(error, "not an NPY file (wrong magic)");
        return std::nullopt;
    }
    if (bytes.size() < kMagic.size() + 4)
        return wantMore(kMagic.size() + 4);
    // Goes through unsigned char so that bytes from 0x80 up are not sign-extended, and widens to
    // size_t before the shifts below.
    const auto byteAt = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
    const std::size_t major = byteAt(6);
    std::size_t headerLength = 0, headerStart = 0;
    if (major == 1) {
        headerLength = byteAt(8) | byteAt(9) << 8;
        headerStart = 10;
    } else if (major == 2 || major == 3) {
        if (bytes.size() < 12)
            return wantMore(12);
        headerLength = byteAt(8) | byteAt(9) << 8 | byteAt(10) << 16 | byteAt(11) << 24;
        headerStart = 12;
    } else {
        fail(error, "unsupported NPY version");
        return std::nullopt;
    }
    // The size checks above guarantee at least headerStart bytes, so the subtraction cannot wrap.
    if (headerLength > bytes.size() - headerStart)
        return wantMore(headerStart + headerLength);

    std::string descr;
    NpyHeader header;
    NdArray::Shape shape;
    if (!HeaderParser(bytes.substr(headerStart, headerLength)).parse(descr, header.fortranOrder, shape)) {
        fail(error, "damaged NPY header");
        return std::nullopt;
    }
    // Three characters are the minimum: byte order, kind and one digit of the size.
    if (descr.size() < 3 || (descr[0] != '<' && descr[0] != '>' && descr[0] != '|' && descr[0] != '=')) {
        fail(error, "unsupported NPY element type");
        return std::nullopt;
    }
    std::size_t itemSize = 0;
    for (std::size_t i = 2; i < descr.size(); ++i) {
        // The limit on itemSize stops a long run of digits before it can overflow: in "<i999" the
        // value reaches 99 and the third digit is refused.
        if (descr[i] < '0' || descr[i] > '9' || itemSize > 16) {
            fail(error, "unsupported NPY element type");
            return std::nullopt;
        }
        itemSize = itemSize * 10 + static_cast<std::size_t>(descr[i] - '0');
    }
    const std::optional<DType> type = dtypeFromDescr(descr[1], itemSize);
    if (!type) {
        fail(error, "unsupported NPY element type");
        return std::nullopt;
    }
    const std::optional<std::size_t> count = shapeElementCount(itemSize, shape);
    if (!count) {
        fail(error, "NPY shape too large");
        return std::nullopt;
    }
    header.type = *type;
    header.shape = std::move(shape);
    const bool bigEndianData = descr[0] == '>' || (descr[0] == '=' && std::endian::native == std::endian::big);
    // On a little-endian machine ">f4" sets this and "<f4" does not. '|' is treated as
    // little-endian, and one-byte elements have nothing to swap.
    header.swapBytes = itemSize > 1 && bigEndianData != (std::endian::native == std::endian::big);
    header.dataOffset = headerStart + headerLength;
    header.dataBytes = *count * itemSize;
    return header;
}

// Turns elements laid out as the file had them, in an array of the file's shape order, into the array.
NdArray finishArray(NdArray array, const NpyHeader &header)
{
    const std::size_t itemSize = dtypeSize(header.type);
    const std::size_t count = array.size();
    auto *out = static_cast<std::byte *>(array.mutableRawData());
    if (header.swapBytes)
        byteSwapInPlace(out, count, itemSize);
    // Any non-zero byte in the file means true; storing exactly 1 keeps each element a valid bool
    // value.
    if (header.type == DType::Bool) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = out[i] != std::byte{0} ? std::byte{1} : std::byte{0};
    }
    const NdArray::Shape &shape = header.shape;
    // With fewer than two dimensions both memory orders are the same.
    if (!header.fortranOrder || shape.size() < 2)
        return array;
    // Fortran order is row-major order of the reversed shape; reversing all axes gives the array.
    if (shape.size() == 2)
        return array.transposed();
    NdArray result = NdArray::uninitialized(header.type, shape);
    const std::size_t dims = shape.size();
    std::vector<std::size_t> index(dims, 0);
    auto *dst = static_cast<std::byte *>(result.mutableRawData());
    for (std::size_t flat = 0; flat < count; ++flat) {
        // index is the C-order index of `flat` in `shape`; its Fortran-order offset reads the source.
        std::size_t offset = 0;
        // For shape (2, 3, 4) and index (1, 0, 2), flat is 14. The steps give 2, then 2 * 3 + 0 =
        // 6, then 6 * 2 + 1 = 13, the element's place in Fortran order.
        for (std::size_t d = dims; d-- > 0;)
            offset = offset * shape[d] + index[d];
        std::memcpy(dst + flat * itemSize, out + offset * itemSize, itemSize);
        // Counts up like an odometer, last axis first: (0, 2, 3) is followed by (1, 0, 0). A zero
        // dimension makes count 0, so this is not reached for an empty array.
        for (std::size_t d = dims; d-- > 0;) {
            if (++index[d] < shape[d])
                break;
            index[d] = 0;
        }
    }
    return result;
}

// A Fortran-ordered file of shape (2, 3) is first held as a (3, 2) row-major array, which
// finishArray then turns round.
NdArray::Shape storedShape(const NpyHeader &header)
{
    return header.fortranOrder ? NdArray::Shape(header.shape.rbegin(), header.shape.rend()) : header.shape;
}

// numpy reads the data that the shape asks for and ignores anything after it, and so does this reader.
bool holdsData(std::size_t size, const NpyHeader &header, std::string *error)
{
    // parseNpyHeader has made sure that dataOffset lies within the input, so the subtraction
    // cannot wrap.
    if (size - header.dataOffset < header.dataBytes)
        return fail(error, "NPY data is shorter than its shape");
    return true;
}

std::optional<NdArray> copyNpy(std::string_view bytes, std::string *error)
{
    const std::optional<NpyHeader> header = parseNpyHeader(bytes, nullptr, error);
    // The data length is checked before anything is allocated.
    if (!header || !holdsData(bytes.size(), *header, error))
        return std::nullopt;
    NdArray array = NdArray::uninitialized(header->type, storedShape(*header));
    // A byte copy works at any source alignment, which is why adoptNpy falls back on this
    // function.
    std::memcpy(array.mutableRawData(), bytes.data() + header->dataOffset, header->dataBytes);
    return finishArray(std::move(array), *header);
}

} // namespace

std::optional<NpyHeader> readNpyHeader(std::string_view bytes, std::size_t *needed, std::string *error)
{
    return guardedRead(error, [&] { return parseNpyHeader(bytes, needed, error); });
}

std::optional<NdArray> fromNpy(std::string_view bytes, std::string *error)
{
    return guardedRead(error, [&] { return copyNpy(bytes, error); });
}

std::optional<NdArray> adoptNpy(std::shared_ptr<std::byte[]> file, std::size_t size, std::string *error)
{
    return guardedRead(error, [&]() -> std::optional<NdArray> {
        const std::string_view bytes(reinterpret_cast<const char *>(file.get()), size);
        const std::optional<NpyHeader> header = parseNpyHeader(bytes, nullptr, error);
        if (!header || !holdsData(size, *header, error))
            return std::nullopt;
        const auto address = reinterpret_cast<std::uintptr_t>(file.get() + header->dataOffset);
        // Elements must sit at a multiple of their size to be used in place. `file` has not been
        // moved yet, so `bytes` still points at live memory for the copy.
        if (address % dtypeSize(header->type) != 0)
            return copyNpy(bytes, error);
        // Ownership of the buffer passes to the array here, so `file` must not be used after this
        // line.
        NdArray array = NdArray::adopt(header->type, storedShape(*header), std::move(file), header->dataOffset);
        return finishArray(std::move(array), *header);
    });
}

} // namespace ombrix
