// The payload codec, checked against payloads that Python's zlib, base64 and numpy made, and with our
// own payloads read back by independent decoders (zlib's inflate, Qt's base64).
#include "base64.h"
#include "compressor.h"
#include "npy.h"
#include "testfiles.h"

#include <cstdlib>
#include <random>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

using namespace ombrix;

// Checks the codec in both directions: stored Python payloads must decode to known content, and
// payloads made here must be readable by zlib and Qt without the codec's own decoder. Most tests
// come in pairs, a _data method that lists rows and a method of the same name that runs once per
// row, often in text mode (base64) and bytes mode (bare zlib stream). Text decoding reports bad
// input by an exception, while the array and file functions report it by an empty result. The file
// tests also depend on the process's locale variables, which a scoped object sets and puts back.
// The metatypes let std::string and optional strings serve as test columns.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

std::string fixture(const QString &name)
{
    return ombrix::test::readBytes(QStringLiteral(OMBRIX_TEST_DATA "/codec/") + name);
}

// True only when every byte was written. The file is opened without the Text flag, so CR and LF
// reach the disk unchanged, which the line-end tests rely on.
bool writeFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// What zlib itself and Qt's base64 make of a text-mode payload.
std::optional<std::string> independentDecode(const std::string &payload)
{
    // Qt's default decoding skips characters outside the alphabet, so stray line breaks would go
    // unnoticed here; isSingleLineBase64 is what catches them.
    const QByteArray stream = QByteArray::fromBase64(QByteArray::fromStdString(payload));
    // Zeroing matters: inflateInit reads the allocator and input fields, and null allocators
    // select zlib's own.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    std::string out;
    char chunk[4096];
    // zlib's input pointer is not const by default, but inflate only reads from it. The stream
    // must stay alive until the loop ends.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    // Each pass yields at most 4096 bytes. The loop ends on Z_STREAM_END or an error; a truncated
    // stream ends it too, because inflate returns Z_BUF_ERROR once it can make no progress.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over, so 4000 left of 4096 means that this pass produced 96
        // bytes.
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    // Z_STREAM_END comes only after the Adler-32 at the end has matched, so partial or damaged
    // output is never returned.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

bool sameZlibAsFixtures()
{
    // Different zlib releases may compress the same data to different, equally valid bytes, so
    // payloads are compared byte for byte only under the release that made the fixtures. The match
    // is exact: a line end in the text file would count as another version.
    return fixture(QStringLiteral("zlib_version.txt")) == zlibVersion();
}

// Checks the alphabet only: an empty text passes, and neither the place of the padding nor the
// length is looked at. Blanks and line breaks fail.
bool isSingleLineBase64(const std::string &text)
{
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/' || c == '=';
        if (!alphabet)
            return false;
    }
    return true;
}

// Turns the exception into a marker text, so that QCOMPARE can expect a refusal and print what was
// decoded if there was none. Other exceptions pass through.
std::string textOf(const std::string &payload, bool text)
{
    try {
        return decompress(payload, text);
    } catch (const CompressError &) {
        return "<CompressError>";
    }
}

// QVERIFY_THROWS_EXCEPTION exists only from Qt 6.3 on.
#define QVERIFY_THROWS_COMPRESS_ERROR(expression)                                                                      \
    do {                                                                                                               \
        bool thrown = false;                                                                                           \
        try {                                                                                                          \
            (void)(expression);                                                                                        \
        } catch (const CompressError &) {                                                                              \
            thrown = true;                                                                                             \
        }                                                                                                              \
        QVERIFY2(thrown, #expression " did not throw CompressError");                                                  \
    } while (false)

// Sets an environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    // The old value and whether there was one are read in the initialisers, before the body
    // overwrites the variable.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // qgetenv returns an empty value both for an unset and for an empty variable; m_had tells
        // them apart, so that an unset one is removed again rather than left empty.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

class TestCompressor : public QObject
{
    Q_OBJECT
private slots:
    void decompress_readsPythonPayloads_data()
    {
        QTest::addColumn<QString>("file");
        // The three files are different spellings of one payload and must all decode to text.txt.
        QTest::newRow("plain") << QStringLiteral("text.b64");
        QTest::newRow("line breaks and blanks") << QStringLiteral("text_wrapped.b64");
        QTest::newRow("bytes after the stream") << QStringLiteral("text_trailing.b64");
    }
    void decompress_readsPythonPayloads()
    {
        QFETCH(QString, file);
        const std::string payload = fixture(file);
        QVERIFY(!payload.empty());
        QCOMPARE(decompress(payload), fixture(QStringLiteral("text.txt")));
    }

    void compress_isReadByZlibAndQtAndMatchesPython()
    {
        const std::string text = fixture(QStringLiteral("text.txt"));
        const std::string payload = compress(text);
        QVERIFY(isSingleLineBase64(payload));
        // The bits 01111000 11011010 give 'e' (30), 'N' (13) and the upper four bits of the third
        // character; 'o' (40, or 101000) also needs the next byte to begin with two zero bits.
        QCOMPARE(payload.substr(0, 3), std::string("eNo")); // 0x78 0xDA: zlib at level 9
        QCOMPARE(independentDecode(payload), std::optional<std::string>(text));
        if (sameZlibAsFixtures())
            QCOMPARE(payload, fixture(QStringLiteral("text.b64")));

        const std::string stream = compress(text, false);
        QCOMPARE(stream.substr(0, 2), std::string("\x78\xda"));
        // Text mode is exactly the bytes-mode stream in base64, with nothing added.
        QCOMPARE(base64::encode(stream), payload);
    }

    void roundTrip_data()
    {
        QTest::addColumn<std::string>("data");
        QTest::addColumn<bool>("text");
        // The fixed seed gives the same bytes on every run. They include zeros and sequences that
        // are not UTF-8, so the round trip fails if data is cut at a zero or treated as text.
        std::mt19937 rng(7);
        std::string random(200000, '\0');
        for (char &c : random)
            c = static_cast<char>(rng());
        for (bool text : {true, false}) {
            const char *mode = text ? "text mode" : "bytes mode";
            QTest::addRow("empty, %s", mode) << std::string() << text;
            QTest::addRow("UTF-8 text, %s", mode) << std::string("r\xc3\xa9sultats \xf0\x9f\x98\x80\n") << text;
            QTest::addRow("random bytes, %s", mode) << random << text;
        }
    }
    void roundTrip()
    {
        QFETCH(std::string, data);
        QFETCH(bool, text);
        const std::string payload = compress(data, text);
        if (text)
            QVERIFY(isSingleLineBase64(payload));
        QCOMPARE(decompress(payload, text), data);
    }

    // Inputs are what Python's base64.b64decode was given, and its results.
    void base64Decode_isLenientAsPython_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::optional<std::string>>("bytes");
        // An optional without a value stands for input that Python refuses, as distinct from the
        // empty string that "====" decodes to.
        const std::optional<std::string> fails;
        QTest::newRow("padded") << std::string("QQ==") << std::optional<std::string>("A");
        QTest::newRow("padding missing") << std::string("QQ") << fails;
        QTest::newRow("padding incomplete") << std::string("QUJDRA=") << fails;
        // QUJD is a whole group, "ABC"; the R left over carries six bits, too few for a byte.
        QTest::newRow("one character too many") << std::string("QUJDR") << fails;
        QTest::newRow("padding after one character") << std::string("QUJDR===") << fails;
        QTest::newRow("text after padding ignored")
            << std::string("QUJDRA==garbage") << std::optional<std::string>("ABCD");
        QTest::newRow("blanks and line breaks skipped")
            << std::string("QU JD\nQ\r\nUJD") << std::optional<std::string>("ABCABC");
        // A pad where no group is open is skipped, and decoding goes on with the next group.
        QTest::newRow("stray padding between groups")
            << std::string("QUJD=QUJD") << std::optional<std::string>("ABCABC");
        // One '=' after two characters does not close the group: J still completes the second
        // byte. The '=' after three characters does close it, so D is not read.
        QTest::newRow("padding inside a group") << std::string("QU=J=D") << std::optional<std::string>("AB");
        // RA gives 'D' and leaves four zero bits. The single '=' does not end the group, so x (49,
        // or 110001) adds its upper four bits: 0000 1100 is 0x0c.
        QTest::newRow("data between pads") << std::string("QUJDRA=x=") << std::optional<std::string>("ABCD\x0c");
        // A pad after a single character is skipped, so this reads as "QQ==".
        QTest::newRow("padding before two characters") << std::string("Q=Q==") << std::optional<std::string>("A");
        QTest::newRow("only padding") << std::string("====") << std::optional<std::string>("");
        QTest::newRow("non-ASCII character") << std::string("QUJD\xc3\xa9QUJD") << fails;
        // Unlike the ASCII text after padding above, a non-ASCII character is refused wherever it
        // stands.
        QTest::newRow("non-ASCII after padding") << std::string("QQ==\xc3\xa9") << fails;
    }
    void base64Decode_isLenientAsPython()
    {
        QFETCH(std::string, text);
        QFETCH(std::optional<std::string>, bytes);
        QCOMPARE(base64::decode(text), bytes);
    }

    void decompress_refusesWhatIsNotAPayload_data()
    {
        QTest::addColumn<std::string>("payload");
        QTest::addColumn<bool>("text");
        const std::string good = compress("some text");
        std::string badCheck = compress("some text", false);
        // The last byte of a zlib stream belongs to its Adler-32. Flipping one bit there leaves
        // the compressed data intact, so only the checksum can reveal it.
        badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
        QTest::newRow("empty text") << std::string() << true;
        QTest::newRow("plain words") << std::string("plain words") << true;
        QTest::newRow("base64 of something else") << base64::encode("hello world") << true;
        // Relies on this payload ending in '='. Should the sample text change so that there is
        // none, find gives npos, substr returns the whole valid payload and the row fails.
        QTest::newRow("padding removed") << good.substr(0, good.find('=')) << true;
        QTest::newRow("non-ASCII character") << "\xc3\xa9" + good << true;
        QTest::newRow("truncated stream") << base64::encode(compress("some text", false).substr(0, 8)) << true;
        QTest::newRow("wrong Adler-32") << badCheck << false;
        // The base64 text starts with 'e', 0x65, whose low four bits are 5 and not the 8 that
        // names deflate in a zlib header.
        QTest::newRow("bytes mode given base64") << good << false;
    }
    void decompress_refusesWhatIsNotAPayload()
    {
        QFETCH(std::string, payload);
        QFETCH(bool, text);
        QCOMPARE(textOf(payload, text), std::string("<CompressError>"));
        // Decodes again to see the message. A call that throws nothing would slip through this
        // block, but the comparison above has already failed the test by then.
        try {
            decompress(payload, text);
        } catch (const CompressError &e) {
            QCOMPARE(std::string(e.what()), std::string("The string does not seem to be compressed"));
        }
    }

    // The ceiling holds whatever the compression ratio: a stream of zeros inflates a thousandfold.
    void decompressBounded_refusesMoreThanItsCeiling()
    {
        const std::size_t ceiling = std::size_t(1) << 20;
        const std::string atCeiling(ceiling, '\0');
        // The ceiling is inclusive: exactly 1048576 bytes are accepted, and one more is refused
        // below.
        QCOMPARE(decompressBounded(compress(atCeiling), ceiling), atCeiling);
        // The same payload is fine without a ceiling, so the refusal that follows can only come
        // from the limit.
        QCOMPARE(textOf(compress(atCeiling + '\0'), true), atCeiling + '\0');
        QVERIFY_THROWS_COMPRESS_ERROR(decompressBounded(compress(atCeiling + '\0'), ceiling));
        QVERIFY_THROWS_COMPRESS_ERROR(
            decompressBounded(compress(std::string(64 * ceiling, '\0'), false), ceiling, false));
    }

    void decompressArray_readsNumpyArrays_data()
    {
        QTest::addColumn<QString>("name");
        // Carried as int, so that DType needs no metatype of its own; the test compares it as int
        // too.
        QTest::addColumn<int>("type");
        QTest::addColumn<std::vector<std::size_t>>("shape");
        QTest::newRow("int32") << QStringLiteral("int32_c") << int(DType::Int32) << std::vector<std::size_t>{4, 6};
        QTest::newRow("Fortran order") << QStringLiteral("float64_fortran") << int(DType::Float64)
                                       << std::vector<std::size_t>{4, 6};
        QTest::newRow("big-endian") << QStringLiteral("float32_big_endian") << int(DType::Float32)
                                    << std::vector<std::size_t>{4, 6};
        QTest::newRow("three axes") << QStringLiteral("int16_3d") << int(DType::Int16)
                                    << std::vector<std::size_t>{2, 3, 4};
        QTest::newRow("one axis") << QStringLiteral("uint8_1d") << int(DType::UInt8) << std::vector<std::size_t>{24};
        QTest::newRow("mask") << QStringLiteral("int8_mask") << int(DType::Int8) << std::vector<std::size_t>{4, 6};
    }
    void decompressArray_readsNumpyArrays()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(std::vector<std::size_t>, shape);
        const std::optional<NdArray> array =
            decompressArray(fixture(QStringLiteral("array_") + name + QStringLiteral(".b64")));
        QVERIFY(array.has_value());
        QCOMPARE(int(array->dtype()), type);
        QCOMPARE(array->shape(), shape);
        for (std::size_t i = 0; i < array->size(); ++i) {
            // Elements count up from -1 in row-major order, so element 5 is 4 even where the file
            // stores columns first. The unsigned array starts at 0 instead, and the mask
            // alternates 1, 0, 1, 0.
            const double v = double(i) - 1;
            const double expected = name == QStringLiteral("uint8_1d")    ? v + 1
                                    : name == QStringLiteral("int8_mask") ? (i % 2 == 0 ? 1 : 0)
                                                                          : v;
            QCOMPARE(array->valueAt(i), expected);
        }
        // Written back, the array reads as the same array: numpy's layout becomes ours.
        QCOMPARE(decompressArray(compressArray(*array)), array);
    }

    // numpy reads the data the shape asks for and ignores what follows, whatever its length.
    void decompressArray_ignoresBytesAfterTheData_data()
    {
        QTest::addColumn<std::string>("trailer");
        QTest::addColumn<bool>("text");
        QTest::newRow("one byte") << std::string("x") << true;
        QTest::newRow("one byte, bytes mode") << std::string("x") << false;
        // The trailer holds 300 x 200 x 8 = 480000 bytes after an array with 16 bytes of data, so
        // what follows can far exceed what is wanted.
        QTest::newRow("a larger second array") << toNpy(NdArray(DType::Float64, {300, 200})) << true;
    }
    void decompressArray_ignoresBytesAfterTheData()
    {
        QFETCH(std::string, trailer);
        QFETCH(bool, text);
        const NdArray array = NdArray::fromValues<std::int32_t>({2, 2}, std::vector<std::int32_t>{1, -2, 3, -4});
        QCOMPARE(decompressArray(compress(toNpy(array) + trailer, text), text), std::optional<NdArray>(array));
    }

    void compressArray_isNumpysPayload()
    {
        const std::optional<NdArray> array = fromNpy(fixture(QStringLiteral("array_int32_c.npy")));
        QVERIFY(array.has_value());
        const std::string payload = compressArray(*array);
        // Compares with the whole .npy file, so the header's text and padding must match numpy's
        // byte for byte, not just the values.
        QCOMPARE(independentDecode(payload), std::optional<std::string>(fixture(QStringLiteral("array_int32_c.npy"))));
        if (sameZlibAsFixtures())
            QCOMPARE(payload, fixture(QStringLiteral("array_int32_c.b64")));
    }

    void arrayRoundTrip_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<std::vector<std::size_t>>("shape");
        QTest::addColumn<bool>("text");
        // Walks the enumerators by number, which needs them to be contiguous from Bool to Float64;
        // a type added outside that range would not be tested.
        for (int t = int(DType::Bool); t <= int(DType::Float64); ++t) {
            QTest::addRow("%s text", dtypeName(DType(t))) << t << std::vector<std::size_t>{7, 5} << true;
            QTest::addRow("%s bytes", dtypeName(DType(t))) << t << std::vector<std::size_t>{7, 5} << false;
        }
        QTest::newRow("no elements") << int(DType::Float32) << std::vector<std::size_t>{0, 5} << true;
        // To numpy an array without axes is a scalar with one element, unlike the 0 x 5 array
        // above, which has none.
        QTest::newRow("no axes") << int(DType::Int32) << std::vector<std::size_t>{} << true;
    }
    void arrayRoundTrip()
    {
        QFETCH(int, type);
        QFETCH(std::vector<std::size_t>, shape);
        QFETCH(bool, text);
        NdArray values(DType::Float64, shape);
        // Gives 0, -0.5, -1, -4.5 and so on. What the conversion to a narrower type loses does not
        // matter, since the result is compared with the converted array.
        for (std::size_t i = 0; i < values.size(); ++i)
            values.data<double>()[i] = double(i % 3) - 1.5 * double(i);
        const NdArray array = values.astype(DType(type));
        const std::optional<NdArray> back = decompressArray(compressArray(array, text), text);
        QVERIFY(back.has_value());
        QCOMPARE(*back, array);
        // A transposed copy is laid out anew in row-major order and comes back transposed.
        if (shape.size() == 2) {
            const NdArray t = array.transposed();
            QCOMPARE(decompressArray(compressArray(t, text), text), std::optional<NdArray>(t));
        }
    }

    void decompressArray_givesNothing_data()
    {
        QTest::addColumn<std::string>("payload");
        const std::string npy = toNpy(NdArray(DType::Int32, {4, 6}));
        std::string hugeShape = npy;
        // 60000 x 9000 x 4 bytes are 2160000000, just over the 2147483648 of two GiB, while the
        // data that follows is still 96 bytes.
        hugeShape.replace(hugeShape.find("(4, 6)"), 6, "(60000, 9000)"); // 2.2 GB declared
        std::string objects = npy;
        // "|O8" is numpy's type for Python objects. It is as long as "<i4", so the rest of the
        // header keeps its place.
        objects.replace(objects.find("<i4"), 3, "|O8");
        QTest::newRow("empty text") << std::string();
        QTest::newRow("plain words") << std::string("plain words");
        QTest::newRow("payload of a text") << compress("not an array");
        // Four of the six bytes of the .npy magic, so the input ends before the format can even be
        // recognised.
        QTest::newRow("payload of few bytes") << compress("\x93NUM");
        // 95 of the 96 bytes that a 4 x 6 array of int32 needs.
        QTest::newRow("data too short") << compress(npy.substr(0, npy.size() - 1));
        std::string tailed = compress(npy + "tail", false);
        // The array itself is complete before the damage, so a reader that stopped as soon as it
        // had the data would miss this; the stream must be followed to its end.
        tailed.back() = char(tailed.back() ^ 1); // the checksum at the end of the stream
        QTest::newRow("bytes after the data, bad checksum") << base64::encode(tailed);
        QTest::newRow("header cut short") << compress(npy.substr(0, 40));
        QTest::newRow("objects") << compress(objects);
        QTest::newRow("over two GiB declared") << compress(hugeShape);
        QTest::newRow("broken stream") << base64::encode(compress(npy, false).substr(0, 30));
    }
    void decompressArray_givesNothing()
    {
        QFETCH(std::string, payload);
        // Refusal here is an empty optional: an exception escaping from decompressArray would fail
        // the test as well.
        QVERIFY(!decompressArray(payload).has_value());
    }

    void compressFile_data()
    {
        QTest::addColumn<std::string>("content");
        QTest::addColumn<std::string>("text"); // what the payload holds; "<empty>" for the empty text
        QTest::newRow("CR LF line ends") << std::string("a\r\nb\r\n") << std::string("a\nb\n");
        // A lone CR becomes LF and CR LF becomes one LF, while the LF after it stays, which keeps
        // the blank line between b and c.
        QTest::newRow("lone CR and mixed") << std::string("a\rb\r\n\nc\r") << std::string("a\nb\n\nc\n");
        QTest::newRow("UTF-8 kept") << std::string("r\xc3\xa9sultats\n") << std::string("r\xc3\xa9sultats\n");
        // An empty file is valid input: its payload is not empty and decompresses to an empty
        // text, unlike the "<empty>" rows, where the payload itself is empty.
        QTest::newRow("empty file") << std::string() << std::string();
        QTest::newRow("not UTF-8") << std::string("r\xe9sultats\n") << std::string("<empty>");
        // These bytes would encode U+D800. Surrogates are not allowed in UTF-8, so the file counts
        // as undecodable although the bit pattern is well formed.
        QTest::newRow("UTF-8 surrogate") << std::string("\xed\xa0\x80") << std::string("<empty>");
    }
    void compressFile()
    {
        QFETCH(std::string, content);
        QFETCH(std::string, text);
        // LC_ALL overrides LANG and the other LC_ variables, so the result does not depend on the
        // locale of the machine running the test.
        const ScopedEnv locale("LC_ALL", "C.UTF-8");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("geometry.poni"));
        QVERIFY(writeFile(path, content));
        for (bool textMode : {true, false}) {
            // The qualifier is needed: inside the class the plain name means the test method.
            const std::string payload = ombrix::compressFile(path.toStdString(), textMode);
            if (text == "<empty>")
                QCOMPARE(payload, std::string());
            else
                QCOMPARE(decompress(payload, textMode), text);
        }
    }

    // A folder, a missing path and an empty name each give an empty payload in both modes, without
    // an exception.
    void compressFile_emptyTextForWhatIsNotAFile()
    {
        QTemporaryDir dir;
        for (bool textMode : {true, false}) {
            QCOMPARE(ombrix::compressFile(dir.path().toStdString(), textMode), std::string());
            QCOMPARE(ombrix::compressFile(dir.filePath(QStringLiteral("missing")).toStdString(), textMode),
                     std::string());
            QCOMPARE(ombrix::compressFile("", textMode), std::string());
        }
    }

    // The C locale reads files as UTF-8; a Latin-1 locale decodes its own bytes. The Latin-1 locale is
    // compiled into a private folder, since a test machine need not have it installed.
    void compressFile_usesTheLocalesEncoding()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("latin1.poni"));
        QVERIFY(writeFile(path, "r\xe9sultats\r\n"));
        {
            // The inner block ends this setting before localedef runs and before the Latin-1
            // locale is set.
            const ScopedEnv locale("LC_ALL", "C");
            // In UTF-8 the byte 0xE9 must be followed by continuation bytes; here an 's' follows,
            // so nothing is returned.
            QCOMPARE(ombrix::compressFile(path.toStdString()), std::string());
            QVERIFY(writeFile(dir.filePath(QStringLiteral("utf8.poni")), "\xc3\xa9"));
            QCOMPARE(decompress(ombrix::compressFile(dir.filePath(QStringLiteral("utf8.poni")).toStdString())),
                     std::string("\xc3\xa9"));
        }
        const QString locales = dir.filePath(QStringLiteral("locales"));
        QDir().mkpath(locales);
        QProcess localedef;
        // A slash in the output name makes localedef write to that folder instead of the system's
        // locale archive.
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("en_US"), QStringLiteral("-f"),
                         QStringLiteral("ISO-8859-1"), locales + QStringLiteral("/en_US.ISO-8859-1")});
        // The wait also fails when localedef is not installed, so such a machine skips the rest
        // instead of failing.
        if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
            QSKIP("localedef cannot build a Latin-1 locale here");
        // glibc looks for locales in LOCPATH, so the private one is found under its folder name.
        // Both variables are put back, in reverse order, when the test returns.
        const ScopedEnv localePath("LOCPATH", locales.toLocal8Bit());
        const ScopedEnv locale("LC_ALL", "en_US.ISO-8859-1");
        // The file refused above now decodes: 0xE9 is é in Latin-1 and leaves as the UTF-8 bytes
        // C3 A9, with CR LF turned into LF.
        QCOMPARE(decompress(ombrix::compressFile(path.toStdString())), std::string("r\xc3\xa9sultats\n"));
    }
};

QTEST_GUILESS_MAIN(TestCompressor)
#include "tst_compressor.moc"
