// The ".omsk" mask file: round trips, numpy as an independent reader, members deflated where that pays, and
// files that lack an entry or hold one of another kind.
#include "../framekit/allocationprobe.h"
#include "maskfile.h"
#include "npy.h"

#include <algorithm>
#include <numeric>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace ombrix;

namespace {

// Counts up from -3 in row order as doubles, then converts to the asked type, so neighbouring
// elements differ and a swapped or shifted read shows. A 4 by 6 ramp runs from -3 to 20 and sums
// to 204.
NdArray ramp(DType type, std::size_t rows, std::size_t cols)
{
    NdArray a(DType::Float64, {rows, cols});
    std::iota(a.data<double>(), a.data<double>() + a.size(), -3.0);
    return a.astype(type);
}

// Sets each third element in flat order and leaves the rest as the constructor made them; the
// numpy test, which compares a count of ones with numpy's sum, needs those to be zero. With 4 by 6
// the flat indices 0, 3, ... 21 give 8 ones, in columns 0 and 3 of each row.
NdArray maskOf(std::size_t rows, std::size_t cols)
{
    NdArray m(DType::Int8, {rows, cols});
    for (std::size_t i = 0; i < m.size(); i += 3)
        m.data<std::int8_t>()[i] = 1;
    return m;
}

// The valid starting point that tests alter in one respect at a time. Mask and frame must keep the
// same shape, since the writer refuses a pair that differs; less, operations, base and poni stay
// unset.
MaskRecord sampleRecord()
{
    MaskRecord record;
    // The two shapes carry different sets of entries and opposite invert flags, so a mix-up
    // between them shows. 0.1 has no exact binary form, so comparing the dumped texts also covers
    // how numbers are written and parsed.
    record.roi = Json::parse(R"([{"pos": [10.5, -0.25], "size": [100.0, 100.0], "angle": 0.0, "type": "EllipseROI",
                                  "invert": false},
                                 {"points": [[1.0, 2.0], [3.0, 4.0], [5.0, 0.1]], "closed": true,
                                  "type": "PolyLineROI", "invert": true}])");
    record.more = 1000;
    record.mask = maskOf(4, 6);
    record.frame = ramp(DType::Int32, 4, 6);
    return record;
}

// A zip archive with exactly these members, written by hand to make damaged mask files.
bool writeZip(const QString &path, const std::vector<std::pair<std::string, std::string>> &members)
{
    int code = 0;
    // ZIP_TRUNCATE drops what an archive at this path held, so a loop can reuse one file name
    // without members of the previous case staying in it.
    zip_t *archive = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return false;
    for (const auto &[name, bytes] : members) {
        // libzip neither copies nor frees this buffer (the last argument is 0) and reads it only
        // in zip_close. The bytes must therefore live until then, which is why the loop binds
        // references into the caller's vector instead of copies.
        zip_source_t *source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, 0) < 0) {
            // Drops the archive without writing it, so a failed member leaves no half-made file to
            // be mistaken for the damaged one a test wants.
            zip_discard(archive);
            return false;
        }
    }
    // The file is written here, not while members are added, so a full disk or a bad path may show
    // up only in this result.
    return zip_close(archive) == 0;
}

// The arguments are pasted in as raw JSON, so a text value has to bring its own quotes: "\"7\""
// makes more the string 7, while "2.5" makes less a number. The defaults give a valid record with
// no shapes and no limits.
std::string jsonRecord(const char *roi = "[]", const char *less = "null", const char *more = "null")
{
    return std::string(R"({"roi": )") + roi + R"(, "less": )" + less + R"(, "more": )" + more + "}";
}

} // namespace

// Qt Test runs each slot as a test, and one with a _data twin once per row of that table. A
// failing QVERIFY or QCOMPARE returns from the slot at once, so lines after a check on a read
// result may use its value. Each test writes into its own temporary folder and depends on no
// other.
class TestMaskFile : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_keepsEveryEntry_data()
    {
        QTest::addColumn<int>("frameType");
        QTest::addColumn<bool>("withShapes");
        QTest::addColumn<qint64>("less");
        // A plain number cannot say "no limit", so this column tells whether less is set at all.
        // The last row ticks it with 0, which must come back as 0 and not as an unset limit.
        QTest::addColumn<bool>("lessTicked");
        QTest::newRow("int32 frame, shapes, only more") << int(DType::Int32) << true << qint64(0) << false;
        QTest::newRow("float32 frame, no shapes, negative less") << int(DType::Float32) << false << qint64(-5) << true;
        QTest::newRow("uint16 frame, 32-bit extremes") << int(DType::UInt16) << true << qint64(INT32_MIN) << true;
        QTest::newRow("float64 frame") << int(DType::Float64) << false << qint64(0) << true;
    }
    void roundTrip_keepsEveryEntry()
    {
        QFETCH(int, frameType);
        QFETCH(bool, withShapes);
        QFETCH(qint64, less);
        QFETCH(bool, lessTicked);
        MaskRecord record = sampleRecord();
        // An explicit empty array, because a default Json value could be written as null, and the
        // readers refuse a roi that is not a list.
        if (!withShapes)
            record.roi = Json::array();
        record.frame = ramp(DType(frameType), 4, 6);
        if (lessTicked)
            record.less = less;
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("m.omsk")).toStdString();
        // The writer returns an error text or nothing, so an empty optional means success; the
        // same holds wherever its result is negated below.
        const auto error = writeMaskFile(path, record);
        QVERIFY2(!error, error ? error->c_str() : "");

        const ReadResult<MaskRecord> read = readMaskFile(path);
        QVERIFY2(read, read.error.c_str());
        QVERIFY(read.value->roi == record.roi);
        QVERIFY(read.value->less == record.less);
        QVERIFY(read.value->more == record.more);
        QVERIFY(read.value->mask == record.mask);
        QVERIFY(read.value->frame == record.frame);
        QCOMPARE(read.value->roi.dump(), record.roi.dump()); // same order of shapes and of their entries

        // The second reader is run on the same file, since it takes its own route to the mask and
        // must agree with the full one.
        const ReadResult<NdArray> mask = readMaskArray(path);
        QVERIFY2(mask, mask.error.c_str());
        QVERIFY(*mask.value == record.mask);
    }

    // Operations, base mask and geometry round-trip; a file without them reads as before, and one whose
    // added entries are damaged is refused by the editor's reader but not by the mask reader of jobs.
    void addedEntries_roundTripAndAreChecked()
    {
        MaskRecord record = sampleRecord();
        // The repeated "grow" and the mixed order matter: a reader that sorted the steps or
        // dropped duplicates would fail the comparison.
        record.operations = {"grow", "invert", "shrink", "grow"};
        // Values from -3 to 20 instead of 0 and 1, so the base has to come back value for value
        // and not merely as flags.
        record.base = ramp(DType::Int8, 4, 6);
        record.poni = "Distance: 0.1\nWavelength: 1e-10\n";
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("added.omsk")).toStdString();
        QVERIFY(!writeMaskFile(path, record));
        const ReadResult<MaskRecord> read = readMaskFile(path);
        QVERIFY2(read, read.error.c_str());
        QVERIFY(read.value->operations == record.operations);
        QVERIFY(read.value->base && *read.value->base == *record.base);
        QCOMPARE(read.value->poni, record.poni);
        QVERIFY(read.value->frame == record.frame);

        // Written over the file that has the added entries, so the check also shows that none of
        // them survive from the earlier content.
        const MaskRecord plain = sampleRecord();
        QVERIFY(!writeMaskFile(path, plain));
        const ReadResult<MaskRecord> old = readMaskFile(path);
        QVERIFY(old.value->operations.empty() && !old.value->base && old.value->poni.empty());

        MaskRecord wrongBase = sampleRecord();
        // 6 by 4 holds the same 24 elements as the 4 by 6 mask, so comparing sizes alone would let
        // it pass; the shape has to be compared.
        wrongBase.base = NdArray(DType::Int8, {6, 4});
        QVERIFY(writeMaskFile(path, wrongBase));
        QVERIFY(readMaskFile(path)); // the file that was there stays whole

        // Good bytes shared by the cases below, so each bad file has a single fault: an entry of
        // the record, or a 2 by 2 base beside a 4 by 6 mask.
        const std::string mask = toNpy(plain.mask), frame = toNpy(plain.frame);
        const struct
        {
            // The record text, the bytes of base.npy (empty means the member is left out) and a
            // fragment that the error must contain.
            const char *record;
            std::string base;
            const char *reason;
        } damaged[] = {
            {R"({"roi": [], "less": null, "more": null, "operations": ["blur"]})", "", "unknown operation"},
            {R"({"roi": [], "less": null, "more": null, "operations": "grow"})", "", "not a list"},
            {R"({"roi": [], "less": null, "more": null, "poni": 3})", "", "poni"},
            {R"({"roi": [], "less": null, "more": null})", toNpy(NdArray(DType::Int8, {2, 2})), "base"},
        };
        for (const auto &c : damaged) {
            std::vector<std::pair<std::string, std::string>> members{
                {"record.json", c.record}, {"mask.npy", mask}, {"frame.npy", frame}};
            if (!c.base.empty())
                members.emplace_back("base.npy", c.base);
            const QString bad = dir.filePath(QStringLiteral("bad.omsk"));
            QVERIFY(writeZip(bad, members));
            const auto refused = readMaskFile(bad.toStdString());
            QVERIFY2(!refused && refused.error.find(c.reason) != std::string::npos, refused.error.c_str());
            QVERIFY(readMaskArray(bad.toStdString()));
        }
    }

    void numpyReadsTheFile()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("no /usr/bin/python3 to check with");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("numpy.omsk"));
        const MaskRecord record = sampleRecord();
        QVERIFY(!writeMaskFile(path.toStdString(), record));
        // np.load opens the file as an npz archive: members ending in .npy are found without that
        // ending, and record.json comes back as raw bytes for json.loads. This pins the layout to
        // what plain numpy can read.
        const QString script = QStringLiteral(
            "import json, sys\n"
            "try:\n"
            "    import numpy as np\n"
            "except ImportError:\n"
            "    sys.exit(3)\n"
            "f = np.load(sys.argv[1])\n"
            "m, fr = f['mask'], f['frame']\n"
            "r = json.loads(f['record.json'])\n"
            "print(m.dtype, m.shape, int(m.sum()), fr.dtype, fr.shape, int(fr.sum()), len(r['roi']), r['less'], "
            "r['more'], r['roi'][1]['type'])\n");
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
        QVERIFY(python.waitForFinished(60000));
        // The script exits with 3 only when numpy cannot be imported. An uncaught exception gives
        // 1, so a file numpy cannot read fails the next check instead of being skipped.
        if (python.exitCode() == 3)
            QSKIP("numpy is not installed for /usr/bin/python3");
        QCOMPARE(python.exitCode(), 0);
        const std::size_t masked = std::size_t(
            std::count(record.mask.data<std::int8_t>(), record.mask.data<std::int8_t>() + record.mask.size(), 1));
        const std::int32_t *frame = record.frame.data<std::int32_t>();
        const long frameSum = std::accumulate(frame, frame + record.frame.size(), 0L);
        // For the sample record the line is "int8 (4, 6) 8 int32 (4, 6) 204 2 None 1000
        // PolyLineROI"; None is the JSON null of the unset less.
        const QString expectedLine =
            QStringLiteral("int8 (4, 6) %1 int32 (4, 6) %2 2 None 1000 PolyLineROI").arg(masked).arg(frameSum);
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), expectedLine);
    }

    // A 16M-pixel file: members deflated where that pays, a frame of noise stored, and numpy reads both kinds.
    void largeFile_deflatedWhereItPays_data()
    {
        QTest::addColumn<bool>("noise");
        QTest::addColumn<QString>("methods"); // zip methods of mask, frame, base: 8 deflated, 0 stored
        QTest::newRow("detector counts") << false << QStringLiteral("8 8 8");
        QTest::newRow("frame of noise") << true << QStringLiteral("8 0 8");
    }
    void largeFile_deflatedWhereItPays()
    {
        QFETCH(bool, noise);
        QFETCH(QString, methods);
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("no /usr/bin/python3 to check with");
        constexpr std::size_t side = 4096;
        MaskRecord record;
        record.mask = NdArray(DType::Int8, {side, side});
        record.base = NdArray(DType::Int8, {side, side});
        // Both types take 4 bytes an element, so one loop can fill either through a 32-bit
        // pointer.
        record.frame = NdArray(noise ? DType::Float32 : DType::Int32, {side, side});
        std::uint32_t state = 12345;
        auto *frame = static_cast<std::uint32_t *>(record.frame.mutableRawData());
        for (std::size_t i = 0; i < side; ++i)
            for (std::size_t j = 0; j < side; ++j) {
                const std::size_t k = i * side + j;
                const long di = long(i) - 2048, dj = long(j) - 2048;
                // Unsigned arithmetic wraps at 32 bits, which makes this a repeatable generator:
                // the file content, and so its size, is the same on each run.
                state = state * 1664525u + 1013904223u;
                // Counts around 100 with module gaps, or any bits at all.
                const bool gap = i % 514 >= 512 || j % 1030 >= 1028;
                // The top six bits add 0 to 63, giving counts from 80 to 143, and the gap value
                // reads as -1 in the Int32 frame. With noise the gaps appear in the mask only.
                frame[k] = noise ? state : gap ? 0xffffffffu : 80 + (state >> 26);
                // Gaps plus a disc of radius 60 pixels (60 squared is 3600) about element (2048,
                // 2048).
                record.mask.data<std::int8_t>()[k] = gap || di * di + dj * dj < 3600;
                record.base.value().data<std::int8_t>()[k] = k % 9973 == 0;
            }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("large.omsk"));
        QVERIFY(!writeMaskFile(path.toStdString(), record));
        // Mask and base take 16 MiB each and the frame 64 MiB, 96 MiB in all. A stored noise frame
        // alone is 0.67 of that, so the 0.7 limit leaves about 3 MiB for both masks. For counts,
        // 0.35 allows about 34 MiB, which a stored frame would exceed.
        const double arrays = double(record.mask.nbytes() + record.frame.nbytes() + record.base->nbytes());
        const double size = double(QFileInfo(path).size());
        // Counts take about a quarter of their bytes; noise keeps its size, and the masks shrink to little.
        QVERIFY2(size < (noise ? 0.7 : 0.35) * arrays, qPrintable(QString::number(size / arrays)));

        // The frame is summed as 32-bit integers, not as floats: random bits include NaN, which
        // would spoil a float sum and never compares equal. The last three numbers are the zip
        // methods that the row expects.
        const QString script =
            QStringLiteral("import sys, zipfile\n"
                           "try:\n"
                           "    import numpy as np\n"
                           "except ImportError:\n"
                           "    sys.exit(3)\n"
                           "f = np.load(sys.argv[1])\n"
                           "kinds = {i.filename: i.compress_type for i in zipfile.ZipFile(sys.argv[1]).infolist()}\n"
                           "print(int(f['mask'].sum()), int(f['frame'].view(np.uint32).sum(dtype=np.uint64)), "
                           "int(f['base'].sum()), kinds['mask.npy'], kinds['frame.npy'], kinds['base.npy'])\n");
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
        QVERIFY(python.waitForFinished(120000));
        if (python.exitCode() == 3)
            QSKIP("numpy is not installed for /usr/bin/python3");
        QCOMPARE(python.exitCode(), 0);
        const auto count = [](const NdArray &a) {
            return std::count(a.data<std::int8_t>(), a.data<std::int8_t>() + a.size(), 1);
        };
        // The type of the start value sets the type of the sum; 16 million random 32-bit values
        // would overflow a 32-bit total. The script sums in uint64 to match.
        const std::uint64_t frameSum = std::accumulate(frame, frame + record.frame.size(), std::uint64_t{0});
        QCOMPARE(
            QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
            QStringLiteral("%1 %2 %3 %4").arg(count(record.mask)).arg(frameSum).arg(count(*record.base)).arg(methods));
        QVERIFY(*readMaskFile(path.toStdString()).value->base == *record.base);
    }

    void unreadableFiles_failAsAWhole_data()
    {
        QTest::addColumn<QString>("recordJson");
        // Name of the member to leave out; an empty text leaves all three in place.
        QTest::addColumn<QString>("omit");
        QTest::addColumn<int>("maskType");
        QTest::addColumn<QList<int>>("maskShape");
        QTest::addColumn<int>("frameType");
        QTest::addColumn<QList<int>>("frameShape");
        QTest::addColumn<bool>("truncateFrame");
        QTest::addColumn<QString>("reasonPart");
        // Each row starts from a valid 3 by 4 file and changes one thing, so the expected fragment
        // of the message can only come from that fault.
        const QString ok = QString::fromStdString(jsonRecord());
        const QList<int> s{3, 4};
        const int i8 = int(DType::Int8), i32 = int(DType::Int32);
        QTest::newRow("no record") << ok << "record.json" << i8 << s << i32 << s << false << "record.json";
        QTest::newRow("no mask") << ok << "mask.npy" << i8 << s << i32 << s << false << "mask.npy";
        QTest::newRow("no frame") << ok << "frame.npy" << i8 << s << i32 << s << false << "frame.npy";
        QTest::newRow("record not JSON") << "{roi"
                                         << "" << i8 << s << i32 << s << false << "not JSON";
        QTest::newRow("record a list") << "[1, 2]"
                                       << "" << i8 << s << i32 << s << false << "not a JSON object";
        QTest::newRow("no roi") << R"({"less": null, "more": null})"
                                << "" << i8 << s << i32 << s << false << "roi";
        QTest::newRow("no more") << R"({"roi": [], "less": null})"
                                 << "" << i8 << s << i32 << s << false << "more";
        QTest::newRow("roi not a list") << QString::fromStdString(jsonRecord("{}")) << "" << i8 << s << i32 << s
                                        << false << "not a list";
        QTest::newRow("roi entry not a state")
            << QString::fromStdString(jsonRecord("[3]")) << "" << i8 << s << i32 << s << false << "shape state";
        QTest::newRow("less fractional") << QString::fromStdString(jsonRecord("[]", "2.5")) << "" << i8 << s << i32 << s
                                         << false << "less";
        QTest::newRow("more a text") << QString::fromStdString(jsonRecord("[]", "null", "\"7\"")) << "" << i8 << s
                                     << i32 << s << false << "more";
        QTest::newRow("mask int16") << ok << "" << int(DType::Int16) << s << i32 << s << false << "int8";
        // The wrong shapes here and in the next two rows still hold 12 elements, so only a check
        // of the dimensions themselves can catch them.
        QTest::newRow("mask 1-D") << ok << "" << i8 << QList<int>{12} << i32 << s << false << "2-D int8";
        QTest::newRow("frame 3-D") << ok << "" << i8 << s << i32 << QList<int>{3, 4, 1} << false << "2-D";
        QTest::newRow("shapes differ") << ok << "" << i8 << s << i32 << QList<int>{4, 3} << false << "shape";
        QTest::newRow("frame data cut short") << ok << "" << i8 << s << i32 << s << true << "frame";
    }
    void unreadableFiles_failAsAWhole()
    {
        QFETCH(QString, recordJson);
        QFETCH(QString, omit);
        QFETCH(int, maskType);
        QFETCH(QList<int>, maskShape);
        QFETCH(int, frameType);
        QFETCH(QList<int>, frameShape);
        QFETCH(bool, truncateFrame);
        QFETCH(QString, reasonPart);
        auto shapeOf = [](const QList<int> &dims) {
            NdArray::Shape shape;
            for (int d : dims)
                shape.push_back(std::size_t(d));
            return shape;
        };
        std::string frame = toNpy(NdArray(DType(frameType), shapeOf(frameShape)));
        // The header still promises 48 bytes of data for 3 by 4 int32, but 47 follow. The cut is
        // made before zipping, so the archive itself is intact and only the array is short.
        if (truncateFrame)
            frame.resize(frame.size() - 1);
        std::vector<std::pair<std::string, std::string>> members{
            {"record.json", recordJson.toStdString()},
            {"mask.npy", toNpy(NdArray(DType(maskType), shapeOf(maskShape)))},
            {"frame.npy", frame}};
        std::erase_if(members, [&](const auto &m) { return m.first == omit.toStdString(); });
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.omsk"));
        QVERIFY(writeZip(path, members));

        const ReadResult<MaskRecord> record = readMaskFile(path.toStdString());
        QVERIFY(!record);
        QVERIFY2(QString::fromStdString(record.error).contains(reasonPart), record.error.c_str());
        // The mask reader must refuse these files for the same reason, even where the fault lies
        // in the record or the frame. That differs from damaged added entries, which it lets pass.
        const ReadResult<NdArray> mask = readMaskArray(path.toStdString());
        QVERIFY(!mask);
        QVERIFY2(QString::fromStdString(mask.error).contains(reasonPart), mask.error.c_str());
    }

    void notAMaskFile_fails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("roi less more");
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end. What remains is the start of a zip member header with nothing after it.
        QTest::newRow("zip cut short") << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8);
    }
    void notAMaskFile_fails()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("x.omsk")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const ReadResult<MaskRecord> read = readMaskFile(file.fileName().toStdString());
        QVERIFY(!read);
        QVERIFY(!read.error.empty());
        QVERIFY(!readMaskArray(file.fileName().toStdString()));
        QVERIFY(!readMaskFile(dir.filePath(QStringLiteral("missing.omsk")).toStdString()));
    }

    // The client reads only the mask before every request; a large frame must not be inflated for it.
    void readMaskArray_checksTheFrameWithoutInflatingIt()
    {
        MaskRecord record;
        record.mask = maskOf(1000, 1500);
        record.frame = ramp(DType::Float64, 1000, 1500); // 12 MB
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("big.omsk")).toStdString();
        QVERIFY(!writeMaskFile(path, record));
        // Created after the record is built and written, so the large buffers of those steps come
        // before it and only the reading is measured.
        AllocationProbe probe;
        const ReadResult<NdArray> mask = readMaskArray(path);
        QVERIFY2(mask, mask.error.c_str());
        QVERIFY(*mask.value == record.mask);
        // The frame is 12,000,000 bytes and the mask 1,500,000. The limit of 6,000,000 leaves
        // ample room for the mask but not for a buffer holding the whole frame.
        QVERIFY2(probe.largest() < record.frame.nbytes() / 2, std::to_string(probe.largest()).c_str());
    }

    void write_replacesAFileAndReportsFailures()
    {
        QTemporaryDir dir;
        // Apply writes into a new, empty temporary file.
        const QString existing = dir.filePath(QStringLiteral("tmp1234.omsk"));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!writeMaskFile(existing.toStdString(), sampleRecord()));
        QVERIFY(readMaskFile(existing.toStdString()));

        // The writer is not expected to create missing folders; it has to come back with a message
        // that is not empty.
        const auto noFolder =
            writeMaskFile(dir.filePath(QStringLiteral("no/such/folder/m.omsk")).toStdString(), sampleRecord());
        QVERIFY(noFolder && !noFolder->empty());

        MaskRecord mismatched = sampleRecord();
        // The same 24 elements as the mask but 6 by 4, so the refusal has to come from the shapes,
        // and the message must name the frame.
        mismatched.frame = ramp(DType::Int32, 6, 4);
        const QString target = dir.filePath(QStringLiteral("mismatched.omsk"));
        const auto refused = writeMaskFile(target.toStdString(), mismatched);
        QVERIFY(refused);
        QVERIFY2(refused->find("frame") != std::string::npos, refused->c_str());
        // A refused record must not leave even an empty file at the target.
        QVERIFY(!QFile::exists(target));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display; QProcess and
// the file classes need no more.
QTEST_GUILESS_MAIN(TestMaskFile)
#include "tst_maskfile.moc"
