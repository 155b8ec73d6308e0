// Request preparation (geometry, spline and mask files, the SAXS azimuth) and result decoding.
#include "base64.h"
#include "compressor.h"
#include "maskfile.h"
#include "npy.h"
#include "payload.h"
#include "testfiles.h"
#include "texttable.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

using namespace ombrix;
using ombrix::test::fixturePath;
using ombrix::test::readBytes;

namespace {

// Opened without the Text flag, so carriage returns reach the disk unchanged, which the line end
// test in packTextFiles() relies on. A partial write counts as failure, and the file is closed by
// the time the caller goes on to read it.
bool writeBytes(const QString &path, const std::string &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// The reference array for a fixture. The name keeps its own extension: "fit2d.msk" is looked up as
// "expected/fit2d.msk.npy".
NdArray expected(const QString &name)
{
    return fromNpy(readBytes(fixturePath(QStringLiteral("expected/") + name + QStringLiteral(".npy")))).value();
}

// Values are given row after row: shape {2, 2} with 1, 2, 3, 4 has the rows 1 2 and 3 4.
NdArray doubles(NdArray::Shape shape, std::vector<double> values)
{
    return NdArray::fromValues<double>(std::move(shape), std::span<const double>(values));
}

// The mask as the server receives it: 1 where `mask` is nonzero.
NdArray bitwise(const NdArray &mask)
{
    NdArray out(DType::UInt8, mask.shape());
    // The test is for nonzero, not for positive, so a negative mask value becomes 1 too.
    for (std::size_t i = 0; i < mask.size(); ++i)
        out.data<std::uint8_t>()[i] = mask.valueAt(i) != 0;
    return out;
}

// Gives null for NoArray, so callers can test the pointer before they compare. It points into `v`,
// which has to outlive it.
const NdArray *arrayOf(const std::variant<NoArray, NdArray> &v)
{
    return std::get_if<NdArray>(&v);
}

// A zlib stream whose inflated size is `repeats` MiB of zeros after `head`, made without compressing
// all of it: full-flushed deflate blocks of zeros can be repeated as they are.
std::string hugeZlibStream(const std::string &head, std::size_t repeats)
{
    // Negative window bits select raw deflate, without zlib's header and checksum. Both are added
    // by hand below, because zlib could not compute a checksum over blocks that are repeated after
    // it has finished.
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // A full flush ends the output on a byte boundary and forgets the history, so a piece refers
    // to nothing before it. That is what allows pieces to be joined as strings and the block of
    // zeros to be repeated.
    auto deflateFlushed = [&](const std::string &in) {
        // The 64 bytes on top leave room for the marker that the flush adds to the compressed
        // data.
        std::string out(deflateBound(&zs, uLong(in.size())) + 64, '\0');
        // zlib declares its input pointer without const but does not write through it.
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = uInt(in.size());
        zs.next_out = reinterpret_cast<Bytef *>(out.data());
        zs.avail_out = uInt(out.size());
        deflate(&zs, Z_FULL_FLUSH);
        // avail_out now holds the unused rest of the buffer, which is cut off here.
        out.resize(out.size() - zs.avail_out);
        return out;
    };
    // One MiB, the unit that `repeats` counts.
    const std::string zeros(std::size_t(1) << 20, '\0');
    // The two header bytes of a zlib stream, which the raw deflate mode leaves out.
    std::string stream("\x78\xda", 2);
    stream += deflateFlushed(head);
    // Compressed once, after `head`; the loop below only appends copies of it.
    const std::string block = deflateFlushed(zeros);
    deflateEnd(&zs);
    // An Adler-32 checksum starts from 1. It covers the inflated bytes, so it has to take in
    // `head` and then the zeros of each repeat.
    uLong adler = adler32(1, reinterpret_cast<const Bytef *>(head.data()), uInt(head.size()));
    const uLong zerosAdler = adler32(1, reinterpret_cast<const Bytef *>(zeros.data()), uInt(zeros.size()));
    for (std::size_t i = 0; i < repeats; ++i) {
        stream += block;
        // Combining two checksums needs only their values and the length of the second part, so
        // thousands of MiB are accounted for without reading them.
        adler = adler32_combine(adler, zerosAdler, z_off_t(zeros.size()));
    }
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    stream += std::string("\x03\x00", 2); // an empty final block
    // The checksum closes the stream with its highest byte first, hence the shifts 24, 16, 8 and
    // 0.
    for (int shift = 24; shift >= 0; shift -= 8)
        stream += char((adler >> shift) & 0xff);
    return stream;
}

// An NPY file that stops after its header, so a test can promise more data than it adds, or add
// the data by other means.
std::string npyHeaderOnly(const char *shape, const char *descr = "|i1")
{
    const std::string dict =
        std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // The 10 bytes of magic, version and length, the dictionary, the padding and the line end must
    // add up to a multiple of 64. For shape "(10, 10)" and "<i4" the dictionary has 61 characters:
    // (10 + 61) % 64 is 7, which gives 56 spaces, a header of 118 and a total of 128.
    std::string header = dict + std::string(63 - (10 + dict.size()) % 64, ' ') + "\n";
    std::string out("\x93NUMPY\x01\x00", 8);
    // The header length is stored in two bytes, the low one first: 118 becomes 118 and 0.
    out += char(header.size() & 0xff);
    out += char(header.size() >> 8);
    return out + header;
}

} // namespace

// Each test builds its own input, so no order between them matters. The request tests hand a Json
// object to the payload functions, which change it in place, and check both the changed member and
// what must stay. The result tests check that the state comes back unchanged and the arrays beside
// it, where an unset member and NoArray mean different things. A slot ending in _data supplies the
// rows for the slot of the same name.
class TestPayload : public QObject
{
    Q_OBJECT
private slots:
    // ---- geometry and spline files ----

    void packTextFiles_data()
    {
        // Two keys with six kinds each give twelve rows, so packPoni and packSpline are held to
        // the same behaviour.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("kind");
        for (const char *key : {"poni", "spline"}) {
            for (const char *kind : {"missing", "absent", "empty path", "file", "empty file", "folder"})
                // The row name is put together here: GCC 12 at -O3 wrongly sees a null "%s" argument in addRow.
                QTest::newRow(QByteArray(key).append(": ").append(kind).constData())
                    << QString::fromLatin1(key) << QString::fromLatin1(kind);
        }
    }
    void packTextFiles()
    {
        QFETCH(QString, key);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const std::string k = key.toStdString();
        Json params = Json::object();
        // Put in first, with "run" added after the key under test, so that the object has members
        // on both sides of it.
        params["path"] = "/data";
        const QString file = dir.filePath(QStringLiteral("geometry.poni"));
        // Of the six kinds, "absent" matches no branch here: the key is then never added to the
        // object.
        if (kind == QLatin1String("missing"))
            params[k] = dir.filePath(QStringLiteral("nothing.poni")).toStdString();
        else if (kind == QLatin1String("empty path"))
            params[k] = "";
        else if (kind == QLatin1String("file") || kind == QLatin1String("empty file"))
            params[k] = file.toStdString();
        else if (kind == QLatin1String("folder"))
            params[k] = dir.path().toStdString();
        params["run"] = 1;
        // One line ends in CR LF, one in a lone CR and one in LF. The text is expected back with
        // LF for all three, since the decompressed text is compared byte for byte.
        if (kind == QLatin1String("file"))
            QVERIFY(writeBytes(file, "Distance: 0.1\r\nPoni1: 0.05\rDetector: x\n"));
        if (kind == QLatin1String("empty file"))
            QVERIFY(writeBytes(file, ""));
        // The packing functions work in place, so the state before the call has to be copied for
        // the comparison.
        const Json before = params;

        (key == QLatin1String("poni") ? payload::packPoni : payload::packSpline)(params);

        // Holds for an absent key as well: the lookup inside must not create the member.
        QCOMPARE(params.size(), before.size());
        QCOMPARE(params.begin().key(), std::string("path")); // members keep their places
        if (kind == QLatin1String("file")) {
            QCOMPARE(decompress(params[k].get<std::string>()),
                     std::string("Distance: 0.1\nPoni1: 0.05\nDetector: x\n"));
        } else if (kind == QLatin1String("empty file")) {
            const std::string packed = params[k].get<std::string>();
            QVERIFY(!packed.empty()); // the compressed empty text, not the empty text
            QCOMPARE(decompress(packed), std::string());
        } else if (kind == QLatin1String("folder")) {
            // A folder exists but has no text to read; it is replaced by the empty text, unlike a
            // missing file, whose path is kept.
            QCOMPARE(params[k].get<std::string>(), std::string());
        } else {
            QVERIFY(params == before); // the path travels as typed; an absent member stays absent
        }
    }

    // ---- masks ----

    void packMask_data()
    {
        QTest::addColumn<QString>("source");
        // False means that the path must come out as it went in, whatever the reason the mask
        // could not be packed.
        QTest::addColumn<bool>("packed");
        QTest::newRow("mask file") << "omsk" << true;
        QTest::newRow("mask file extension in capitals goes to the image library") << "OMSK" << false;
        QTest::newRow("damaged mask file") << "damaged omsk" << false;
        QTest::newRow("EDF image") << "edf_int32_le.edf" << true;
        QTest::newRow("Fit2D mask") << "fit2d.msk" << true;
        QTest::newRow("NPY mask") << "mask_int8.npy" << true;
        QTest::newRow("NPZ mask") << "mask_named.npz" << true;
        QTest::newRow("unreadable image") << "edf_noimage.edf" << false;
        QTest::newRow("missing file") << "missing.edf" << false;
        QTest::newRow("no mask") << "" << false;
    }
    void packMask()
    {
        QFETCH(QString, source);
        QFETCH(bool, packed);
        QTemporaryDir dir;
        QString path;
        NdArray mask;
        // Compared without regard to case, so the "omsk" and "OMSK" rows write the same record and
        // their files differ only in the extension.
        if (source.compare(QLatin1String("omsk"), Qt::CaseInsensitive) == 0) {
            MaskRecord record;
            record.mask = NdArray(DType::Int8, {3, 4});
            // Element 5 of a 3 by 4 array is row 1, column 1: away from the edges and off centre,
            // so a transposed or shifted mask would not compare equal.
            record.mask.data<std::int8_t>()[5] = 1;
            record.frame = NdArray(DType::Float32, {3, 4});
            path = dir.filePath(QStringLiteral("m.") + source);
            // writeMaskFile() gives a value that is true on failure, hence the negation.
            QVERIFY(!writeMaskFile(path.toStdString(), record));
            mask = record.mask;
        } else if (source == QLatin1String("damaged omsk")) {
            path = dir.filePath(QStringLiteral("d.omsk"));
            // Starts with the signature of a ZIP entry but holds no archive, so looking at the
            // first bytes is not enough to accept it.
            QVERIFY(writeBytes(path, "PK\x03\x04 not really"));
        } else if (source == QLatin1String("missing.edf")) {
            // The file is not created; only its path is sent.
            path = dir.filePath(source);
        } else if (!source.isEmpty()) {
            path = fixturePath(source);
            // A reference array is loaded only where packing is expected to succeed; the other
            // rows have nothing to compare with.
            if (packed)
                mask = expected(source);
        }
        // The mask stands between two other members, so the check on its position below would
        // notice if it were removed and added again at the end.
        Json params = {{"path", "/data"}, {"maskFile", path.toStdString()}, {"run", 1}};

        payload::packMask(params, "saxs", "Marvek");

        QCOMPARE(params.size(), std::size_t(3));
        QCOMPARE(std::next(params.begin()).key(), std::string("maskFile"));
        if (!packed) {
            // Returns before the decoding below, which would be meaningless for a plain path.
            QCOMPARE(params["maskFile"].get<std::string>(), path.toStdString());
            return;
        }
        const std::optional<NdArray> sent = decompressArray(params["maskFile"].get<std::string>());
        QVERIFY(sent.has_value());
        // The type sent does not follow the source: the mask file holds Int8, for example, and
        // still arrives as UInt8.
        QCOMPARE(sent->dtype(), DType::UInt8);
        QVERIFY(*sent == bitwise(mask));
    }

    // prepareRequest() has nothing to work on here: no geometry, spline, mask or azimuth. The
    // second half uses "saxs" with "Marvek", the pair for which an azimuth would be converted, to
    // show that a missing one is not made up.
    void packMask_withoutMember_addsNothing()
    {
        Json params = {{"stop", 1}};
        payload::prepareRequest(params, "waxs", "Marvek");
        QVERIFY(params == Json({{"stop", 1}}));
        Json speed = {{"speed", true}, {"sspeed", false}};
        payload::prepareRequest(speed, "saxs", "Marvek");
        QVERIFY(speed == Json({{"speed", true}, {"sspeed", false}}));
    }

    // ---- azimuth ----

    void azimuth_data()
    {
        // The converted rows follow one pattern. The limits change places and sign, then 360 is
        // added where the result is out of range. For (10, 200) that is -200 + 360 = 160 and -10.
        QTest::addColumn<QString>("beamline");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("a0");
        QTest::addColumn<double>("a1");
        QTest::addColumn<QString>("sent");
        // Fills in the one pair of beamline and kind whose limits are converted; the three rows
        // after these cover the other pairs.
        auto saxs = [](const char *name, double a0, double a1, const char *sent) {
            QTest::newRow(name) << "Marvek"
                                << "saxs" << a0 << a1 << sent;
        };
        // The sign of the second value matters: negating 0.0 gives -0.0, and that is how it is
        // written in the request.
        saxs("(0, 90)", 0, 90, "[-90.0, -0.0]");
        saxs("(30, 60)", 30, 60, "[-60.0, -30.0]");
        saxs("(10, 200)", 10, 200, "[160.0, -10.0]");
        saxs("(0, 180)", 0, 180, "[-180.0, -0.0]");
        // Half a turn is treated differently on each side. As the second value -180 becomes 180,
        // as here, while as the first it stays -180, as in the row above. The full circle (180,
        // 180) thus comes out as -180 to 180 and not as an empty range.
        saxs("(180, 270)", 180, 270, "[90.0, 180.0]");
        saxs("(180, 180)", 180, 180, "[-180.0, 180.0]");
        saxs("(90, 360)", 90, 360, "[0.0, -90.0]");
        QTest::newRow("Marvek WAXS as it came") << "Marvek"
                                                << "waxs" << 0.0 << 90.0 << "[0.0, 90.0]";
        QTest::newRow("TARQ SAXS as it came") << "TARQ"
                                              << "saxs" << 0.0 << 90.0 << "[0.0, 90.0]";
        QTest::newRow("TARQ WAXS as it came") << "TARQ"
                                              << "waxs" << 10.0 << 200.0 << "[10.0, 200.0]";
    }
    void azimuth()
    {
        QFETCH(QString, beamline);
        QFETCH(QString, kind);
        QFETCH(double, a0);
        QFETCH(double, a1);
        QFETCH(QString, sent);
        Json params = {{"poni", ""}, {"azimuth", {a0, a1}}, {"azimuthChecked", false}};
        payload::azimuth(params, kind.toStdString(), beamline.toStdString());
        // Compared as JSON text, because as numbers -0.0 and 0.0 are equal and the difference
        // would go unnoticed.
        QCOMPARE(QString::fromStdString(wire::toJsonText(params["azimuth"])), sent);
        QCOMPARE(std::next(params.begin()).key(), std::string("azimuth"));
    }

    // ---- result decoding ----

    void unpack_data1dArraysInOrder_failedOnesGiveNoArray()
    {
        const NdArray x = doubles({3}, {1, 2, 3}), y = doubles({3}, {4, 5, 6});
        // Between the two good arrays stand a text that is not compressed, a number, and a
        // compressed text that holds no array, so decoding fails at three different stages.
        Json state = {{"timestamp", 7},
                      {"data1d", {compressArray(x), "not a payload", compressArray(y), 42, compress("a text")}}};
        const Result result = payload::unpackResponseArrays(state, "waxs", "Marvek");
        QVERIFY(result.state == state); // compressed forms stay for nobody to read
        const auto &rows = std::get<DecodedRows>(*result.data1d);
        // Failed entries keep their places; dropping them would move the later curves to the wrong
        // index.
        QCOMPARE(rows.size(), std::size_t(5));
        QVERIFY(arrayOf(rows[0]) && *arrayOf(rows[0]) == x);
        QVERIFY(!arrayOf(rows[1]));
        QVERIFY(arrayOf(rows[2]) && *arrayOf(rows[2]) == y);
        QVERIFY(!arrayOf(rows[3]));
        QVERIFY(!arrayOf(rows[4]));
        // Without an image member the image is unset, which is not the same as NoArray.
        QVERIFY(!result.image.has_value());
    }

    void unpack_emptyOrMissingMembers_data()
    {
        QTest::addColumn<QString>("stateJson");
        // Unset means that the result brings no such member; NoArray means that it brought one
        // that could not be used.
        QTest::addColumn<int>("data1dKind"); // -1 unset, 0 NoArray, 1 rows
        QTest::addColumn<bool>("imageSet");
        QTest::newRow("nothing") << R"({"timestamp": 3})" << -1 << false;
        QTest::newRow("empty data1d list stays a list") << R"({"data1d": []})" << 1 << false;
        // An empty text counts as no image at all, while the list in place of an image further
        // down counts as one that failed.
        QTest::newRow("empty image text") << R"({"image": ""})" << -1 << false;
        QTest::newRow("null members") << R"({"data1d": null, "image": null, "pattern": null, "frame": null})" << -1
                                      << false;
        QTest::newRow("data1d of another type") << R"({"data1d": "abc"})" << 0 << false;
        QTest::newRow("image of another type") << R"({"image": [1, 2]})" << -1 << true;
        // A state that is a list has no members to look up; it must come through without an
        // exception.
        QTest::newRow("not an object") << R"([1, 2])" << -1 << false;
    }
    void unpack_emptyOrMissingMembers()
    {
        QFETCH(QString, stateJson);
        QFETCH(int, data1dKind);
        QFETCH(bool, imageSet);
        const Json state = Json::parse(stateJson.toStdString());
        const Result result = payload::unpackResponseArrays(state, "saxs", "TARQ");
        QVERIFY(result.state == state);
        // Both 0 and 1 stand for a member that is set; the two checks after this one tell them
        // apart.
        QCOMPARE(result.data1d.has_value(), data1dKind >= 0);
        if (data1dKind == 0)
            QVERIFY(std::holds_alternative<NoArray>(*result.data1d));
        if (data1dKind == 1)
            QVERIFY(std::get<DecodedRows>(*result.data1d).empty());
        QCOMPARE(result.image.has_value(), imageSet);
        if (imageSet)
            QVERIFY(std::holds_alternative<NoArray>(*result.image));
    }

    void unpack_imageAsSent()
    {
        const NdArray image = expected(QStringLiteral("edf_int32_le.edf"));
        const Result result = payload::unpackResponseArrays({{"image", compressArray(image)}}, "waxs", "Marvek");
        QVERIFY(arrayOf(*result.image) && *arrayOf(*result.image) == image);
        // The image member is there but gives no array, so the result is NoArray and not an unset
        // image.
        const Result broken = payload::unpackResponseArrays({{"image", "eJzLSM3JyVcozy/KSQEAGgQEXQ=="}}, "waxs", "");
        QVERIFY(std::holds_alternative<NoArray>(*broken.image));
    }

    void unpack_patternWinsOverData1d()
    {
        // The table has a comment line, a comment after values, a blank line and a CR LF end, none
        // of which may add or spoil a row.
        const std::string table = "# q I sigma\n1 10 0.1\n2 20 0.2 # trailing comment\n\n3 30 0.3\r\n";
        Json state = {{"data1d", {compressArray(doubles({2}, {9, 9}))}}, {"pattern", compress(table)}};
        const Result result = payload::unpackResponseArrays(state, "waxs", "Marvek");
        // A pattern gives one array for the whole table, where data1d gives a list of rows.
        const NdArray *rows = std::get_if<NdArray>(&*result.data1d);
        QVERIFY(rows);
        QVERIFY(*rows == doubles({3, 3}, {1, 2, 3, 10, 20, 30, 0.1, 0.2, 0.3}));
        QVERIFY(result.state.contains("pattern"));
    }

    // The mend: a pattern that is not UTF-8 is one that cannot be decoded; the rest of the result goes on.
    void unpack_patternNotUtf8_givesNoArrayAndKeepsTheRest()
    {
        const NdArray image = doubles({2, 2}, {1, 2, 3, 4});
        Json state = {{"timestamp", 12.5},
                      {"state", "running"},
                      {"pattern", compress(std::string("1 2 3\n4 5 \xff\n"))},
                      {"image", compressArray(image)}};
        const Result result = payload::unpackResponseArrays(state, "saxs", "Marvek");
        QVERIFY(result.state == state);
        QVERIFY(std::holds_alternative<NoArray>(*result.data1d));
        QVERIFY(arrayOf(*result.image) && *arrayOf(*result.image) == image);
    }

    void unpack_undecodablePatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("compressed");
        // The row names the stage that fails: here the decompression, in the rows below the
        // reading of the text.
        QTest::newRow("not compressed") << "1 2 3" << false;
        QTest::newRow("a word in the table") << "1 2 3\n4 five 6\n" << true;
        QTest::newRow("ragged lines") << "1 2 3\n4 5\n" << true;
        QTest::newRow("only comments") << "# nothing here\n\n" << true;
    }
    void unpack_undecodablePatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, compressed);
        const std::string text = pattern.toStdString();
        const Result result =
            payload::unpackResponseArrays({{"pattern", compressed ? compress(text) : text}}, "waxs", "Marvek");
        // data1d is set even so, which tells a pattern that failed from a result without one.
        QVERIFY(std::holds_alternative<NoArray>(*result.data1d));
    }

    void numericTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("shape");
        QTest::addColumn<QList<double>>("values");
        // A table with one line or one column loses that dimension: both this row and the next
        // expect shape {3}, not {1, 3} or {3, 1}.
        QTest::newRow("single line gives a row") << "1 2 3" << QList<int>{3} << QList<double>{1, 2, 3};
        QTest::newRow("single column gives a row") << "1\n2\n3\n" << QList<int>{3} << QList<double>{1, 2, 3};
        QTest::newRow("columns become rows") << "1 2\n3 4\n5 6" << QList<int>{2, 3} << QList<double>{1, 3, 5, 2, 4, 6};
        // A lone CR ends a line. That leaves a comment, "1 2", a blank line and "3 4", which are
        // turned into the rows 1 3 and 2 4.
        QTest::newRow("tabs, CR line ends and comments")
            << "#h\r1\t2 #x\r\r3  4\r" << QList<int>{2, 2} << QList<double>{1, 3, 2, 4};
        // The last number is too small for a double and is read as 0 instead of being refused.
        QTest::newRow("number forms Python reads")
            << "+1.5 -2e3 .5 5. 1E-2 1e-400" << QList<int>{6} << QList<double>{1.5, -2000, 0.5, 5, 0.01, 0};
    }
    void numericTable()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, shape);
        QFETCH(QList<double>, values);
        const std::optional<NdArray> table = payload::parseNumericTable(text.toStdString());
        QVERIFY(table.has_value());
        NdArray::Shape want;
        for (int d : shape)
            want.push_back(std::size_t(d));
        QCOMPARE(table->shape(), want);
        QVERIFY(*table == doubles(want, std::vector<double>(values.begin(), values.end())));
    }

    void numericTable_specialValuesAndRefusals()
    {
        const std::optional<NdArray> special = payload::parseNumericTable("nan inf -Infinity");
        // NaN is not equal to itself, so it needs isnan(); HUGE_VAL is infinity.
        QVERIFY(special && std::isnan(special->valueAt(0)) && special->valueAt(1) == HUGE_VAL &&
                special->valueAt(2) == -HUGE_VAL);
        // Refused are a comma between numbers, a hexadecimal number, a second decimal point, a
        // double sign, and two texts without any number.
        for (const char *bad : {"1,2 3", "0x10 1", "1.2.3", "++1", "", "   \n# only\n"})
            QVERIFY2(!payload::parseNumericTable(bad), bad);
    }

    void unpack_frameWinsOverImage_corrected()
    {
        const std::string edf = readBytes(fixturePath(QStringLiteral("edf_uint16_le.edf")));
        // The image is an array payload, the frame a whole EDF file in compressed form. The single
        // value 5 differs from the fixture, so the check shows which of the two was used.
        Json state = {{"image", compressArray(doubles({1, 1}, {5}))}, {"frame", compress(edf)}};
        const Result result = payload::unpackResponseArrays(state, "saxs", "Marvek");
        QVERIFY(arrayOf(*result.image));
        QVERIFY(*arrayOf(*result.image) == expected(QStringLiteral("edf_uint16_le.edf")));
    }

    void unpack_frameWithoutImage_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("EDF without image")
            << QByteArray::fromStdString(readBytes(fixturePath(QStringLiteral("edf_noimage.edf")))) << true;
        QTest::newRow("not EDF") << QByteArray("plain bytes") << true;
        // For this row the test sends a fixed text that is not base64, and the bytes given here
        // are not used.
        QTest::newRow("not compressed") << QByteArray("plain bytes") << false;
    }
    void unpack_frameWithoutImage()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, compressed);
        const std::string bytes = frame.toStdString();
        // The image beside the frame is good, yet the result is NoArray: a frame that fails does
        // not fall back to the image.
        const Json state = {{"image", compressArray(doubles({1, 1}, {5}))},
                            {"frame", compressed ? compress(bytes) : std::string("not base64 @@")}};
        const Result result = payload::unpackResponseArrays(state, "waxs", "Marvek");
        QVERIFY(std::holds_alternative<NoArray>(*result.image));
    }

    // Nothing a server sends makes an array of more than 2 GiB or one with less data than its header says.
    void unpack_boundedPayloads_giveNoArray()
    {
        // The shape asks for 2200000000 elements of one byte, more than the 2147483648 bytes of 2
        // GiB. The stream holds 2100 MiB, or 2202009600 bytes, after the header, so the data is
        // not too short and only the size can be the reason to refuse it.
        const std::string overTwoGiB = hugeZlibStream(npyHeaderOnly("(2200000000,)"), 2100);
        // Ten by ten elements of four bytes need 400 bytes, and 100 follow. The result of
        // compress() is left as raw bytes here, since the loop below applies base64 to both
        // streams.
        const std::string shortData = compress(npyHeaderOnly("(10, 10)", "<i4") + std::string(100, '\1'), false);
        for (const std::string *stream : {&overTwoGiB, &shortData}) {
            const Json state = {{"image", base64::encode(*stream)}};
            const Result result = payload::unpackResponseArrays(state, "waxs", "Marvek");
            QVERIFY(result.image && std::holds_alternative<NoArray>(*result.image));
        }
    }
};

QTEST_GUILESS_MAIN(TestPayload)
#include "tst_payload.moc"
