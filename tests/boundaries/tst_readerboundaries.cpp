// Every reader of outside bytes survives the code below it throwing: each allocation it makes is made
// to fail in turn, and the reader must still return (its result or its error value), never throw.
#include "../framekit/allocationprobe.h"
#include "calibrant.h"
#include "compressor.h"
#include "detectors.h"
#include "framekit.h"
#include "framelist.h"
#include "jobinputs.h"
#include "maskfile.h"
#include "npy.h"
#include "payload.h"
#include "poni.h"
#include "settingsfile.h"
#include "spline.h"
#include "tabletext.h"
#include "testfiles.h"
#include "wire.h"

#include <functional>
#include <memory>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using ombrix::test::fixturePath;
using ombrix::test::readBytes;

namespace {

// Twelve elements with the values 0, 7, 14 and so on up to 77, which all fit into the 16-bit type.
NdArray sampleFrame()
{
    NdArray frame(DType::UInt16, {3, 4});
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame.data<std::uint16_t>()[i] = std::uint16_t(i * 7);
    return frame;
}

// A Fortran-ordered 3-D array: reading it reorders the elements into a second array.
std::string fortranNpy()
{
    // The npy header is text that says False for Fortran order. "True " has a trailing blank so
    // that five characters replace five and the header length stored in the file stays right. The
    // elements are not rearranged to match, which is enough here because the rows only ask whether
    // an array was read.
    std::string npy = toNpy(NdArray(DType::Int32, {2, 3, 4}));
    npy.replace(npy.find("False"), 5, "True ");
    return npy;
}

std::shared_ptr<std::byte[]> bufferOf(const std::string &bytes)
{
    // The array form of shared_ptr releases with delete[], as new[] requires. The bytes are
    // copied, so the buffer does not depend on the string.
    std::shared_ptr<std::byte[]> buffer(new std::byte[bytes.size()]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return buffer;
}

// What a boundary gave: nothing when its result, else the reason of its error value (a fixed text for
// boundaries whose error value has none).
using Outcome = std::optional<std::string>;

// nlohmann's Json allocates while it destroys a non-empty container, in a noexcept destructor, so a
// failure there ends any program; boundaries that build Json values are therefore only made to fail on
// larger allocations, which are the ones that fail in practice (Linux overcommits small ones).
constexpr std::size_t kJsonSafeSize = 256;

// One reader boundary run on a valid input.
struct Boundary
{
    // The lambdas capture their inputs by value, because the _data function has returned by the
    // time a row runs.
    std::function<Outcome()> run;
    std::size_t smallestFailing = 0;       // allocations below this size never fail
    std::function<void()> prepare = [] {}; // makes the input before each run, outside the failures
};

// The text must not be empty, since the loop in everyAllocationMayFail demands a reason with each
// failure.
Outcome readOrNot(bool read)
{
    return read ? Outcome() : Outcome("no result");
}

// For results that test true on success and carry an `error` member. The overload for variants
// below is more specialised, so a std::variant is taken there instead.
template <class R> Outcome reasonOf(const R &result)
{
    return result ? Outcome() : Outcome(result.error);
}

// For readers whose result is a value or an error text.
template <class T> Outcome reasonOf(const std::variant<T, std::string> &result)
{
    return std::holds_alternative<T>(result) ? Outcome() : Outcome(std::get<std::string>(result));
}

} // namespace

// Lets QTest hold a Boundary in a data column and QFETCH take it out again. The macro has to stand
// outside every namespace.
Q_DECLARE_METATYPE(Boundary)

class TestReaderBoundaries : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs this once before the other functions, so the file exists when the data function
    // reads it. The record has a region as well as a mask, which gives the readers a non-empty
    // Json to build.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        MaskRecord record;
        record.frame = sampleFrame();
        record.mask = NdArray(DType::Int8, {3, 4});
        record.mask.data<std::int8_t>()[5] = 1;
        record.roi = Json::array({Json::object({{"type", "ellipse"}, {"pos", Json::array({1, 2})}})});
        record.less = 3;
        m_maskFile = m_dir.filePath(QStringLiteral("mask.omsk")).toStdString();
        // The returned value tests true on a problem, hence the negation.
        QVERIFY(!writeMaskFile(m_maskFile, record));
    }

    void everyAllocationMayFail_data()
    {
        QTest::addColumn<Boundary>("boundary");
        const std::string fortran = fortranNpy();
        // Shared, so that the boundary's own allocations are the only ones counted.
        const std::shared_ptr<std::byte[]> fortranBuffer = bufferOf(fortran);
        const std::string edf = readBytes(fixturePath(QStringLiteral("edf_uint16_le.edf")));
        // QVERIFY returns from the data function when it fails, so a fixture that cannot be read
        // is reported here and not as a refusal by one of the readers.
        QVERIFY(!edf.empty());

        QTest::newRow("fromNpy") << Boundary{[=] { return readOrNot(fromNpy(fortran).has_value()); }};
        QTest::newRow("adoptNpy") << Boundary{
            [=] { return readOrNot(adoptNpy(fortranBuffer, fortran.size()).has_value()); }};
        QTest::newRow("readNpyHeader") << Boundary{[=] { return readOrNot(readNpyHeader(fortran).has_value()); }};
        const std::string payload = compressArray(sampleFrame());
        QTest::newRow("decompressArray") << Boundary{[=] { return readOrNot(decompressArray(payload).has_value()); }};
        const std::string longer = compress(toNpy(sampleFrame()) + "trailing bytes");
        // The undisturbed first run requires a result, so this row also demands that bytes behind
        // a complete array are tolerated.
        QTest::newRow("decompressArray, bytes after the data")
            << Boundary{[=] { return readOrNot(decompressArray(longer).has_value()); }};
        // decompress reports bad input by throwing, so CompressError is its error value and is
        // caught here. Other exceptions, such as bad_alloc, pass through and fail the row.
        QTest::newRow("decompress") << Boundary{[=] {
            try {
                return readOrNot(!decompress(payload).empty());
            } catch (const CompressError &e) {
                return Outcome(e.what()); // its error value
            }
        }};
        for (const char *file : {"edf_uint16_le.edf", "edf_int32_le.edf.gz", "cbf_int32.cbf", "tif_uint16_lzw.tif",
                                 "tif_float32_deflate.tif", "fit2d.msk", "mask_int8.npy", "mask_named.npz"}) {
            const std::string bytes = readBytes(fixturePath(QLatin1String(file)));
            QVERIFY(!bytes.empty());
            const std::string name = file;
            QTest::newRow(file) << Boundary{[=] { return reasonOf(framekit::openImageBytes(bytes, name)); }};
        }
        const std::string npzPath = fixturePath(QStringLiteral("mask_single.npz")).toStdString();
        QTest::newRow("openImage") << Boundary{[=] { return reasonOf(framekit::openImage(npzPath)); }};
        QTest::newRow("EdfImage") << Boundary{[=] { return readOrNot(framekit::EdfImage(edf).array.has_value()); }};

        // A local copy, because [=] would capture `this` for a member and not the text itself.
        const std::string maskFile = m_maskFile;
        QTest::newRow("readMaskFile") << Boundary{[=] { return reasonOf(readMaskFile(maskFile)); }, kJsonSafeSize};
        QTest::newRow("readMaskArray") << Boundary{[=] { return reasonOf(readMaskArray(maskFile)); }, kJsonSafeSize};
        const std::string maskBytes = readBytes(QString::fromStdString(maskFile));
        QTest::newRow("readMaskArrayBytes")
            << Boundary{[=] { return reasonOf(readMaskArrayBytes(maskBytes)); }, kJsonSafeSize};
        QTest::newRow("maskFromBytes, mask file")
            << Boundary{[=] { return reasonOf(jobinputs::maskFromBytes(maskBytes, maskFile)); }, kJsonSafeSize};
        QTest::newRow("getMask, mask file") << Boundary{
            [=] { return readOrNot(payload::getMask(maskFile, "saxs", "Marvek").has_value()); }, kJsonSafeSize};
        const std::string edfPath = fixturePath(QStringLiteral("edf_uint16_le.edf")).toStdString();
        // A plain image goes through the same function without a lower size, so here the smallest
        // allocations are made to fail too.
        QTest::newRow("getMask, image") << Boundary{
            [=] { return readOrNot(payload::getMask(edfPath, "waxs", "").has_value()); }};
        QTest::newRow("readMask, mask file") << Boundary{
            [=] { return readOrNot(payload::readMask(maskFile, "saxs", "Marvek").has_value()); }, kJsonSafeSize};

        const Json arrays = {{"data1d", Json::array({payload, payload})}, {"image", payload}};
        // The second shape of a reply: the pattern is a compressed text table and the frame a
        // compressed EDF file, where `arrays` holds compressed npy data.
        const Json table = {{"pattern", compress("# q I\n1 2\n3 4\n")}, {"frame", compress(edf)}};
        // Each run moves the Json out of *input, so `prepare` has to fill it again before the next
        // one. The shared_ptr makes both lambdas work on the same object although each is copied
        // into its own std::function.
        for (const Json &state : {arrays, table}) {
            // The state is handed over by value: its copy is made before the failures start.
            const auto input = std::make_shared<Json>();
            QTest::newRow(state.contains("pattern") ? "unpackResponseArrays, pattern and frame"
                                                    : "unpackResponseArrays, arrays and image")
                << Boundary{[=] {
                                const Result result =
                                    payload::unpackResponseArrays(std::move(*input), "saxs", "Marvek");
                                // NoArray stands for a member that was not decoded; the run counts
                                // as a result only when both members hold something else.
                                const auto decoded = [](const auto &v) { return !std::holds_alternative<NoArray>(v); };
                                return readOrNot(decoded(*result.data1d) && decoded(*result.image));
                            },
                            kJsonSafeSize, [=] { *input = state; }};
        }
        const std::string line = wire::toJsonText(arrays);
        const std::string spline = readBytes(QStringLiteral(OMBRIX_TEST_DATA "/integrate/distortion.spline"));
        QTest::newRow("parseSpline") << Boundary{[=] { return reasonOf(integrate::parseSpline(spline)); }};
        const std::string poni = readBytes(QStringLiteral(OMBRIX_TEST_DATA "/integrate/g1.poni"));
        QTest::newRow("parsePoni") << Boundary{[=] { return reasonOf(integrate::parsePoni(poni)); }, kJsonSafeSize};
        QTest::newRow("makeDetector") << Boundary{
            [=] { return reasonOf(integrate::makeDetector("Detector", R"({"pixel1": 1e-4, "max_shape": [9, 7]})")); },
            kJsonSafeSize};
        const std::string dSpacings = "# LaB6\n4.156826 # (1, 0, 0)\n2.93931985\n\n2.39994461 # (1, 1, 1)\n";
        QTest::newRow("parseDSpacings") << Boundary{[=] { return reasonOf(calib::parseDSpacings(dSpacings, "LaB6")); }};
        QTest::newRow("parseFileList") << Boundary{
            [] { return reasonOf(integrate::cli::parseFileList("# frames\n/data/f_0001.edf\r\nf_0002.edf\n")); }};
        QTest::newRow("settingsArguments") << Boundary{[] {
            return reasonOf(
                integrate::cli::settingsArguments("poni = g.poni\nradial = 1 5\nno-solid-angle = true\n", "/base"));
        }};
        QTest::newRow("parseTable") << Boundary{
            [] { return reasonOf(integrate::cli::parseTable("# unit: q_nm^-1, 2 bins\n0.5 10 1\n1.5 12 1.5\n")); }};
        QTest::newRow("parseSummary") << Boundary{
            [] {
                return readOrNot(integrate::cli::parseSummary(R"({"shard": "1/2", "frames": 3, "done": 2, "skipped": 0,
                "failed": [{"frame": "/d/f3.edf", "reason": "cannot open"}]})")
                                     .has_value());
            },
            kJsonSafeSize};
        QTest::newRow("parseLine") << Boundary{[=] { return readOrNot(wire::parseLine(line).has_value()); },
                                               kJsonSafeSize};
    }
    void everyAllocationMayFail()
    {
        QFETCH(Boundary, boundary);
        boundary.prepare();
        // One run without failures first: if the reader refused the input anyway, the error values
        // seen later would prove nothing about allocations.
        const Outcome normal = boundary.run();
        QVERIFY2(!normal, normal ? normal->c_str() : "");
        // Each turn makes a later allocation fail, until a run finishes without reaching the one
        // chosen. A reader that makes five allocations of the counted size fails at index 0 to 4,
        // and index 5 ends the loop after its outcome has been checked as well.
        for (std::size_t index = 0;; ++index) {
            // Must come before `failure` is created, so that the allocations for the input neither
            // fail nor shift the index.
            boundary.prepare();
            const AllocationFailure failure(index, boundary.smallestFailing);
            Outcome outcome;
            try {
                // bad_alloc derives from std::exception, so one that leaves the reader is reported
                // below with the index that brings it about again.
                outcome = boundary.run();
            } catch (const std::exception &e) {
                QFAIL(qPrintable(
                    QStringLiteral("allocation %1 failed and %2 escaped").arg(index).arg(QString::fromUtf8(e.what()))));
            }
            // A run may still give a result although an allocation failed, where the reader can do
            // without it. Only an error value with an empty text is refused.
            QVERIFY2(!outcome || !outcome->empty(), qPrintable(QStringLiteral("allocation %1: no reason").arg(index)));
            if (!failure.triggered())
                break;
        }
    }

private:
    QTemporaryDir m_dir;
    std::string m_maskFile;
};

// Runs with a QCoreApplication, so no display is needed. The include after it is required because
// a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestReaderBoundaries)
#include "tst_readerboundaries.moc"
