#include "compressor.h"

#include "base64.h"
#include "npy.h"
#include "readerguard.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>
#include <zlib.h>

namespace ombrix {

namespace {

// The zlib stream inside a payload: the payload itself in bytes mode, its base64 decoding in text mode.
struct Stream
{
    std::unique_ptr<unsigned char[]> decoded; // owns the bytes in text mode
    const unsigned char *data = nullptr;
    std::size_t size = 0;
};

Stream zlibStream(std::string_view payload, bool text)
{
    Stream stream;
    if (!text) {
        stream.data = reinterpret_cast<const unsigned char *>(payload.data());
        stream.size = payload.size();
        return stream;
    }
    stream.decoded.reset(new unsigned char[base64::maxDecodedSize(payload.size())]);
    const std::optional<std::size_t> size = base64::decodeInto(payload, stream.decoded.get());
    if (!size)
        throw CompressError();
    stream.data = stream.decoded.get();
    stream.size = *size;
    return stream;
}

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>;

Decompressor makeDecompressor()
{
    Decompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    return decompressor;
}

// Inflates a whole zlib stream into `out` (`capacity` bytes). Bytes after the end of the stream are
// ignored; the header and the Adler-32 value are checked.
libdeflate_result inflateInto(libdeflate_decompressor *decompressor, const Stream &stream, void *out,
                              std::size_t capacity, std::size_t &written)
{
    std::size_t consumed = 0;
    return libdeflate_zlib_decompress_ex(decompressor, stream.data, stream.size, out, capacity, &consumed, &written);
}

// Inflates the first `length` bytes of the stream, or fewer when it ends earlier. Used to read an NPY
// header before the size of the whole payload is known.
std::string inflatePrefix(const Stream &stream, std::size_t length)
{
    std::string out(length, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    z.next_in = const_cast<unsigned char *>(stream.data);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(stream.size, 1u << 30));
    z.next_out = reinterpret_cast<unsigned char *>(out.data());
    z.avail_out = static_cast<uInt>(length);
    int status = Z_OK;
    while (z.avail_out > 0 && status == Z_OK)
        status = inflate(&z, Z_SYNC_FLUSH);
    out.resize(length - z.avail_out);
    inflateEnd(&z);
    return out;
}

// The whole stream inflated, when that is at most `maxSize` bytes; throws CompressError otherwise.
std::string inflateWhole(const Stream &stream, std::size_t maxSize)
{
    const Decompressor decompressor = makeDecompressor();
    // The output size is not stored in a zlib stream: guess, and grow the guess while it is too small.
    const std::size_t ceiling = std::min(maxSize, kMaxDecompressedSize);
    std::size_t capacity = std::clamp<std::size_t>(stream.size * 4, std::min<std::size_t>(4096, ceiling), ceiling);
    for (;;) {
        std::unique_ptr<char[]> out(new char[std::max<std::size_t>(capacity, 1)]);
        std::size_t written = 0;
        const libdeflate_result result = inflateInto(decompressor.get(), stream, out.get(), capacity, written);
        if (result == LIBDEFLATE_SUCCESS)
            return std::string(out.get(), written);
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity == ceiling)
            throw CompressError();
        capacity = capacity > ceiling / 4 ? ceiling : capacity * 4;
    }
}

std::string compressBytes(std::string_view bytes)
{
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()),
                  bytes.size(), Z_BEST_COMPRESSION) != Z_OK)
        throw std::bad_alloc(); // the only way compress2 fails with a large enough buffer
    out.resize(size);
    return out;
}

std::optional<std::string> readRegularFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> content;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        if (n == 0)
            content = std::move(bytes);
    }
    ::close(fd);
    return content;
}

// The name of the encoding of the user's locale as the environment sets it, without touching the
// process's own locale; the C and POSIX locales count as UTF-8, as modern systems treat them.
std::string localeEncoding()
{
    locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    if (!locale)
        return "UTF-8";
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (codeset.empty() || codeset == "ANSI_X3.4-1968")
        return "UTF-8";
    return codeset;
}

bool isUtf8Name(const std::string &codeset)
{
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

std::optional<std::string> toUtf8(std::string bytes, const std::string &codeset)
{
    if (isUtf8Name(codeset)) {
        if (!utf8::isValid(bytes))
            return std::nullopt;
        return bytes;
    }
    const iconv_t converter = iconv_open("UTF-8", codeset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char *in = bytes.data();
    std::size_t inLeft = bytes.size();
    char chunk[65536];
    bool ok = true;
    while (inLeft > 0) {
        char *o = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t r = iconv(converter, &in, &inLeft, &o, &outLeft);
        out.append(chunk, static_cast<std::size_t>(o - chunk));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false; // an invalid or incomplete sequence
            break;
        }
    }
    if (ok) {
        // Flush a stateful encoding's closing shift sequence.
        char *o = chunk;
        std::size_t outLeft = sizeof chunk;
        ok = iconv(converter, nullptr, nullptr, &o, &outLeft) != static_cast<std::size_t>(-1);
        out.append(chunk, static_cast<std::size_t>(o - chunk));
    }
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    return out;
}

// CR LF and a lone CR become LF, as reading a file as text does.
std::string normaliseLineEnds(std::string text)
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
    return text;
}

} // namespace

std::string compress(std::string_view data, bool text)
{
    std::string stream = compressBytes(data);
    return text ? base64::encode(stream) : stream;
}

std::string compressFile(const std::string &path, bool text)
{
    std::optional<std::string> bytes = readRegularFile(path);
    if (!bytes)
        return {};
    const std::optional<std::string> decoded = toUtf8(std::move(*bytes), localeEncoding());
    if (!decoded)
        return {};
    return compress(normaliseLineEnds(*decoded), text);
}

std::string decompress(std::string_view data, bool text)
{
    return decompressBounded(data, kMaxDecompressedSize, text);
}

std::string decompressBounded(std::string_view data, std::size_t maxSize, bool text)
{
    try {
        return inflateWhole(zlibStream(data, text), maxSize);
    } catch (const CompressError &) {
        throw;
    } catch (...) {
        currentExceptionReason(); // stops a fuzz build on a fault; otherwise any failure is a bad payload
        throw CompressError();
    }
}

std::string compressArray(const NdArray &array, bool text)
{
    return compress(toNpy(array), text);
}

namespace {

// The NPY array in a zlib stream; throws CompressError when the stream is damaged.
std::optional<NdArray> inflateArray(const Stream &stream, std::size_t maxSize)
{
    // Read the NPY header first: it gives the exact size of the whole payload, so the elements are
    // inflated once, straight into the buffer that becomes the array.
    // numpy itself refuses headers of more than 10000 bytes; real ones take a few hundred.
    constexpr std::size_t kMaxHeader = std::size_t(1) << 20;
    std::size_t asked = 4096;
    std::optional<NpyHeader> header;
    for (;;) {
        const std::string prefix = inflatePrefix(stream, asked);
        std::size_t needed = 0;
        header = readNpyHeader(prefix, &needed);
        if (header)
            break;
        // Not a header, a stream that ended (or broke) before the header did, or an absurd header.
        if (needed <= asked || prefix.size() < asked || needed > kMaxHeader)
            return std::nullopt;
        asked = needed;
    }
    const std::size_t total = header->dataOffset + header->dataBytes;
    if (header->dataBytes > maxSize || total > maxSize)
        return std::nullopt;
    std::shared_ptr<std::byte[]> file(new std::byte[std::max<std::size_t>(total, 1)]);
    std::size_t written = 0;
    const Decompressor decompressor = makeDecompressor();
    const libdeflate_result result = inflateInto(decompressor.get(), stream, file.get(), total, written);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        // Bytes after the array's data: numpy reads such a payload, so the whole stream is inflated
        // (and its checksum checked) and the array read from its start.
        file.reset();
        return fromNpy(inflateWhole(stream, maxSize));
    }
    if (result != LIBDEFLATE_SUCCESS || written != total)
        return std::nullopt;
    return adoptNpy(std::move(file), total);
}

} // namespace

std::optional<NdArray> decompressArray(std::string_view data, bool text, std::size_t maxSize)
{
    return guardedRead(nullptr, [&]() -> std::optional<NdArray> {
        try {
            return inflateArray(zlibStream(data, text), std::min(maxSize, kMaxDecompressedSize));
        } catch (const CompressError &) {
            return std::nullopt;
        }
    });
}

} // namespace ombrix
