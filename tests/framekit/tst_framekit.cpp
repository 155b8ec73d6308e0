// The image library against files written by independent writers (fabio, numpy, Pillow), and against
// damaged and hostile files.
#include "allocationprobe.h"
#include "framekit.h"
#include "npy.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>
#include <zlib.h>

using namespace ombrix;
using ombrix::test::fixturePath;
using ombrix::test::readBytes;

namespace {

NdArray expected(const QString &name)
{
    return fromNpy(readBytes(fixturePath(QStringLiteral("expected/") + name + QStringLiteral(".npy")))).value();
}

// Compresses in a single call. Adding 16 to MAX_WBITS asks zlib for a gzip wrapper instead of its
// own, and level 1 favours speed for large inputs. deflateBound() needs the initialised stream,
// and its result is large enough for one Z_FINISH call to complete. The string is then cut to the
// bytes written. Sizes pass through uInt, so the input must stay below 4 GiB.
std::string gzip(const std::string &data)
{
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

} // namespace

class TestFramekit : public QObject
{
    Q_OBJECT
private slots:
    void extensions_fixedOrder()
    {
        // Compares the whole list, so a changed order fails just as a missing extension does.
        const std::vector<std::string> expectedList{".edf", ".edf.gz", ".cbf", ".tif", ".tiff", ".msk", ".npy", ".npz"};
        QCOMPARE(framekit::extensions(), expectedList);
    }

    // The file name also selects the reference array, so a new row needs a matching file under
    // expected/.
    void openImage_readsWhatIndependentWritersWrote_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        for (const char *name :
             {"edf_int8_le.edf", "edf_uint16_le.edf", "edf_int32_le.edf", "edf_float32_le.edf", "edf_float64_le.edf",
              "edf_int16_be.edf", "edf_int32_be.edf", "edf_float32_be.edf", "edf_uint32_be.edf", "edf_multi.edf"})
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("EDF");
        QTest::newRow("gzip EDF") << QStringLiteral("edf_int32_le.edf.gz") << QStringLiteral("EDF");
        QTest::newRow("CBF byte offset") << QStringLiteral("cbf_int32.cbf") << QStringLiteral("CBF");
        for (const char *name : {"tif_uint8.tif", "tif_uint16.tif", "tif_int16.tif", "tif_int32.tif", "tif_uint32.tif",
                                 "tif_float32.tif", "tif_uint16_lzw.tif", "tif_float32_deflate.tif"})
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("TIFF");
        QTest::newRow("Fit2D mask") << QStringLiteral("fit2d.msk") << QStringLiteral("Fit2D mask");
        QTest::newRow("NPY mask") << QStringLiteral("mask_int8.npy") << QStringLiteral("NPY");
        // A member named "mask" is taken from an archive, and a sole member is taken whatever its
        // name. The failing case for two arrays without such a name is among the rows of
        // openImage_failsWithAReason_data().
        QTest::newRow("NPZ mask member") << QStringLiteral("mask_named.npz") << QStringLiteral("NPZ");
        QTest::newRow("NPZ only member") << QStringLiteral("mask_single.npz") << QStringLiteral("NPZ");
    }
    void openImage_readsWhatIndependentWritersWrote()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        const framekit::OpenResult result = framekit::openImage(fixturePath(file).toStdString());
        QVERIFY2(result, result.error.c_str());
        QCOMPARE(QString::fromStdString(result.image->format), format);
        const NdArray want = expected(file);
        // Type and shape are compared before the elements so that a failure shows which of them
        // differs; the last check can only say that the arrays are unequal.
        QCOMPARE(dtypeName(result.image->array->dtype()), dtypeName(want.dtype()));
        QCOMPARE(result.image->array->shape(), want.shape());
        QVERIFY(*result.image->array == want);
    }

    // The fixtures' writers only make striped files; tiles are written here with libtiff itself, in a
    // size that leaves partial tiles at the right and bottom edges.
    void openImage_readsTiledTiff()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tiled.tif"));
        // 53 is 3 * 16 + 5 and 37 is 2 * 16 + 5, so the image takes 4 x 3 tiles, with 5 used
        // columns in the rightmost ones and 5 used rows in the bottom ones.
        const std::uint32_t width = 53, length = 37, tile = 16;
        NdArray want(DType::UInt16, {length, width});
        // Gives each pixel its own value, so a tile put in the wrong place shows up. The last
        // index, 1960, gives 13721, which still fits 16 bits.
        for (std::size_t i = 0; i < want.size(); ++i)
            want.data<std::uint16_t>()[i] = std::uint16_t(i * 7 + 1);
        TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
        QVERIFY(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<std::uint16_t> buffer(tile * tile);
        for (std::uint32_t y = 0; y < length; y += tile) {
            for (std::uint32_t x = 0; x < width; x += tile) {
                // Clears what the previous tile left behind, because the loops below fill only the
                // part of an edge tile that lies inside the image.
                std::fill(buffer.begin(), buffer.end(), 0);
                // The bounds stop at the image edge while the buffer keeps its full row length of
                // 16. In the tile at x = 48, c runs from 0 to 4 and the remaining 11 columns stay
                // zero.
                for (std::uint32_t r = 0; r < tile && y + r < length; ++r)
                    for (std::uint32_t c = 0; c < tile && x + c < width; ++c)
                        buffer[r * tile + c] = want.data<std::uint16_t>()[(y + r) * width + x + c];
                // libtiff takes the pixel position of the tile here, not its index, and expects a
                // full tile buffer even at the edges.
                QVERIFY(TIFFWriteTile(tif, buffer.data(), x, y, 0, 0) > 0);
            }
        }
        // Closing writes out the TIFF directory, so it must come before the file is opened for
        // reading.
        TIFFClose(tif);
        const framekit::OpenResult result = framekit::openImage(path.toStdString());
        QVERIFY2(result, result.error.c_str());
        QVERIFY(*result.image->array == want);
    }

    void openImage_keepsTheHeaderInFileOrder()
    {
        const framekit::OpenResult edf =
            framekit::openImage(fixturePath(QStringLiteral("edf_int32_be.edf")).toStdString());
        QVERIFY(edf);
        // The header is a list of pairs, not a sorted map, so its first element is the first entry
        // in the file.
        QCOMPARE(edf.image->header.front().first, std::string("HeaderID"));
        // The value itself holds a semicolon and an equals sign. Splitting at every "=" or ending
        // the entry at the first ";" would cut it short.
        QCOMPARE(edf.image->headerValue("Comment").value(), std::string("big endian; a value = with an equals sign"));
        const framekit::OpenResult cbf =
            framekit::openImage(fixturePath(QStringLiteral("cbf_int32.cbf")).toStdString());
        QVERIFY(cbf);
        QCOMPARE(cbf.image->headerValue("X-Binary-Size-Fastest-Dimension").value(), std::string("9"));
    }

    void openImage_extensionIgnoresCase()
    {
        QTemporaryDir dir;
        // Only the name changes, to capitals; the content is a fixture that is known to open.
        const QString copy = dir.filePath(QStringLiteral("FRAME.EDF"));
        QVERIFY(QFile::copy(fixturePath(QStringLiteral("edf_int32_le.edf")), copy));
        QVERIFY(framekit::openImage(copy.toStdString()));
    }

    // Most rows damage a valid fixture in one place, so that the reason can be traced to that one
    // defect. The last column is just a part of the message, which leaves its wording free to
    // change around it.
    void openImage_failsWithAReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reasonPart");
        const QByteArray edf = QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("edf_int32_le.edf"))));
        const QByteArray cbf = QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("cbf_int32.cbf"))));
        const QByteArray tif = QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("tif_int32.tif"))));
        const QByteArray msk = QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("fit2d.msk"))));
        // No reader is registered for .omsk, so the name alone decides this case.
        QTest::newRow("mask file extension in capitals") << "m.OMSK" << QByteArray("PK") << "unknown file type";
        QTest::newRow("empty EDF") << "e.edf" << QByteArray() << "empty";
        // One missing byte at the end is enough to count as truncated.
        QTest::newRow("EDF cut in its data") << "t.edf" << edf.left(edf.size() - 1) << "truncated";
        QTest::newRow("EDF cut in its header") << "t.edf" << edf.left(100) << "truncated";
        QTest::newRow("not EDF") << "x.edf" << QByteArray("hello") << "not an EDF file";
        QTest::newRow("EDF without image")
            << "n.edf" << QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("edf_noimage.edf"))))
            << "no image";
        // replace() edits in place, so it works on a copy and leaves the valid bytes for other
        // rows.
        QTest::newRow("EDF unknown type")
            << "u.edf" << QByteArray(edf).replace("SignedInteger", "Complex128Bits") << "not supported";
        QTest::newRow("gzip EDF cut short")
            << "c.edf.gz"
            << QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("edf_int32_le.edf.gz")))).left(60)
            << "truncated";
        // Cuts ahead of the closing boundary, so the binary section starts properly but ends too
        // early.
        QTest::newRow("CBF cut in its data")
            << "c.cbf" << cbf.left(cbf.indexOf("\r\n--CIF-BINARY-FORMAT-SECTION----") - 40) << "truncated";
        QTest::newRow("CBF other compression")
            << "c.cbf" << QByteArray(cbf).replace("x-CBF_BYTE_OFFSET", "x-CBF_PACKED") << "compression";
        QTest::newRow("TIFF cut short") << "c.tif" << tif.left(tif.size() / 2) << "TIFF";
        // The length is given because the literal contains a zero byte, at which the constructor
        // would otherwise stop, keeping 3 of the 11 bytes.
        QTest::newRow("not TIFF") << "x.tif" << QByteArray("II*\0garbage", 11) << "TIFF";
        // The extension picks the reader, which must still check the content: a valid EDF file is
        // no mask.
        QTest::newRow("not a Fit2D mask") << "x.msk" << edf << "not a Fit2D mask";
        QTest::newRow("Fit2D mask cut short") << "c.msk" << msk.left(1030) << "truncated";
        QTest::newRow("NPY of one dimension")
            << "v.npy" << QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("vector.npy"))))
            << "dimensions";
        QTest::newRow("NPZ with two unnamed arrays")
            << "a.npz" << QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("mask_ambiguous.npz"))))
            << "unclear";
        QTest::newRow("NPZ that is not a zip") << "z.npz" << QByteArray("not a zip file") << "zip";
        // A bit flipped inside the deflated data of the "mask" member, past its local header.
        QByteArray npz = QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("mask_named.npz"))));
        const QByteArray localHeader("PK\x03\x04", 4);
        // A zip local header has 30 fixed bytes followed by the member name, so the name is
        // compared at offset 30. The search steps past each signature until it meets the wanted
        // member.
        int at = npz.indexOf(localHeader);
        while (at >= 0 && npz.mid(at + 30, 8) != "mask.npy")
            at = npz.indexOf(localHeader, at + 4);
        QVERIFY(at >= 0);
        // The name length and the extra field length are little-endian 16-bit numbers at offsets
        // 26 and 28 of the local header. With the 8-byte name "mask.npy" and, say, 20 extra bytes,
        // the data begins at at + 58.
        const int dataAt = at + 30 + (quint8(npz[at + 26]) | quint8(npz[at + 27]) << 8) +
                           (quint8(npz[at + 28]) | quint8(npz[at + 29]) << 8);
        // Changes one bit 20 bytes into the data. The zip headers stay intact, so the damage can
        // be noticed only when the member is unpacked.
        npz[dataAt + 20] = char(npz[dataAt + 20] ^ 0x10);
        QTest::newRow("NPZ with a damaged member") << "d.npz" << npz << "damaged";
    }
    void openImage_failsWithAReason()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reasonPart);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // The row's name matters as well as its content, because the extension selects the reader.
        QVERIFY(ombrix::test::writeBytes(path, content));
        const framekit::OpenResult result = framekit::openImage(path.toStdString());
        QVERIFY(!result);
        QVERIFY2(QString::fromStdString(result.error).contains(reasonPart), result.error.c_str());
    }

    void openImage_missingFileOrFolderFails()
    {
        QTemporaryDir dir;
        const framekit::OpenResult missing =
            framekit::openImage(dir.filePath(QStringLiteral("none.edf")).toStdString());
        QVERIFY(!missing);
        QVERIFY2(missing.error.find("No such file") != std::string::npos, missing.error.c_str());
        // The folder carries a supported extension, so it gets past the check of the file type and
        // must be refused for being a folder.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.edf")));
        const framekit::OpenResult folder =
            framekit::openImage(dir.filePath(QStringLiteral("folder.edf")).toStdString());
        QVERIFY(!folder);
        QVERIFY2(folder.error.find("folder") != std::string::npos, folder.error.c_str());
    }

    // Headers that declare gigabytes over a few bytes of data: the reader refuses them before it
    // allocates, so the largest allocation stays a small multiple of the file.
    void hostileFiles_failWithoutAllocatingWhatTheyDeclare_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("allowedBytes");
        for (const char *name :
             {"huge_dims.edf", "too_large.edf", "huge.cbf", "huge_plain.tif", "huge_deflate.tif", "huge.msk",
              "huge.npy", "zero_extent_overflow.npy", "lying_stored.npz", "lying_deflated.npz"})
            QTest::newRow(name) << QString::fromLatin1(name) << (64 << 10);
        // The gzip stream really inflates to 4 MiB of a declared 1.6 GB, and no further.
        QTest::newRow("huge_dims.edf.gz") << QStringLiteral("huge_dims.edf.gz") << (16 << 20);
    }
    void hostileFiles_failWithoutAllocatingWhatTheyDeclare()
    {
        QFETCH(QString, file);
        QFETCH(int, allowedBytes);
        const std::string bytes = readBytes(fixturePath(QStringLiteral("hostile/") + file));
        // An absent fixture would read as empty and fail to open too, which would let the test
        // pass for the wrong reason.
        QVERIFY(!bytes.empty());
        // Starts after the fixture has been loaded, so that the buffer holding the file itself is
        // not measured.
        AllocationProbe probe;
        const framekit::OpenResult result = framekit::openImageBytes(bytes, file.toStdString());
        QVERIFY(!result);
        QVERIFY(!result.error.empty());
        QVERIFY2(probe.largest() <= std::size_t(allowedBytes), std::to_string(probe.largest()).c_str());
    }

    void gzipStack_inflatesOnlyTheFirstImage()
    {
        const std::string edf = readBytes(fixturePath(QStringLiteral("edf_uint16_le.edf")));
        std::string stack = edf;
        // Repeats the one-image file until the stack reaches at least 32 MiB. The limit of 1 MiB
        // below can then hold only if the reader does not inflate the stack into one buffer.
        while (stack.size() < (std::size_t(32) << 20))
            stack += edf;
        const std::string compressed = gzip(stack);
        // Created after the stack and its compressed form, whose own large buffers would otherwise
        // exceed the limit.
        AllocationProbe probe;
        const framekit::OpenResult result = framekit::openImageBytes(compressed, "stack.edf.gz");
        QVERIFY2(result, result.error.c_str());
        QVERIFY(*result.image->array == expected(QStringLiteral("edf_uint16_le.edf")));
        QVERIFY2(probe.largest() < (std::size_t(1) << 20), std::to_string(probe.largest()).c_str());
    }

    // Construction from bytes reports failure through an absent array, so input without an image,
    // foreign input, empty input and truncated input share one expectation. The truncated row
    // lacks 4 bytes, a single float32 element.
    void edfImage_fromMemory_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("hasArray");
        const QByteArray edf = QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("edf_float32_be.edf"))));
        QTest::newRow("image") << edf << true;
        QTest::newRow("no image") << QByteArray::fromStdString(
                                         readBytes(fixturePath(QStringLiteral("edf_noimage.edf"))))
                                  << false;
        QTest::newRow("not EDF") << QByteArray("\x89PNG\r\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("truncated") << edf.left(edf.size() - 4) << false;
    }
    void edfImage_fromMemory()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hasArray);
        // The view is built with an explicit length because image data may contain zero bytes. It
        // does not own them, so `bytes` has to outlive the reading.
        const framekit::EdfImage image(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        QCOMPARE(image.array.has_value(), hasArray);
        // Just one row expects an array, which is why the reference name can be fixed here.
        if (hasArray)
            QVERIFY(*image.array == expected(QStringLiteral("edf_float32_be.edf")));
    }
};

QTEST_GUILESS_MAIN(TestFramekit)
#include "tst_framekit.moc"
