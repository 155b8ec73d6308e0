// The demo detector's HDF5 series: chunks encoded here decode to the same frame (through framekit's decoder,
// the block edge and the elements after the last group of 8 included), and a series of data files read
// through its master gives the frames written, with the mask as the detector's pixel mask; h5py with
// hdf5plugin (the detectors' own bitshuffle) reads the same frames.
#include "h5chunk.h"
#include "h5stack.h"
#include "npy.h"
#include "scene.h"
#include "stackseries.h"

#include <fstream>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using namespace ombrix::demo;

namespace {

// Makes a repeatable test frame from a seed. The unsigned multiplication wraps at 32 bits, which
// is well defined and serves as the generator's modulus.
NdArray counts(std::size_t rows, std::size_t cols, std::uint32_t seed)
{
    NdArray a(DType::Int32, {rows, cols});
    std::uint32_t x = seed;
    for (std::size_t k = 0; k < a.size(); ++k) {
        x = x * 1664525U + 1013904223U;
        // Every 97th element, starting with the first, is -1. The shift runs from 0 to 28, so the
        // values differ widely in size: at k = 28 only the top 4 bits remain, giving 0 to 15, and
        // at k = 29 all 32 bits are back.
        a.data<std::int32_t>()[k] = k % 97 == 0 ? -1 : std::int32_t(x >> (k % 29));
    }
    return a;
}

} // namespace

class TestDemoStack : public QObject
{
    Q_OBJECT

private slots:
    // Sizes chosen around the codec's edges. 64 x 32 is 2048 elements, or 8192 bytes, which fills
    // one block; 67 x 45 is 3015, one block plus 967 elements, and 967 is 120 groups of 8 with 7
    // left over.
    void chunkDecodesToTheFrame_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::newRow("one group") << 1 << 8;
        QTest::newRow("fewer than 8") << 1 << 5;
        QTest::newRow("one block exactly") << 64 << 32;
        QTest::newRow("blocks and a rest") << 67 << 45;
    }
    void chunkDecodesToTheFrame()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        const NdArray frame = counts(std::size_t(rows), std::size_t(cols), 7);
        const std::string chunk = bitshuffleLz4Chunk(frame);
        // The decoder writes into memory it is given, so the array must already have the frame's
        // type and shape; its byte count bounds the output.
        NdArray back(DType::Int32, frame.shape());
        // The 4 is the size of one Int32 element in bytes and must match the frame's type, as the
        // bits are unshuffled per element.
        const std::string error = framekit::decodeChunk(
            framekit::ChunkCodec::BitshuffleLz4, std::as_bytes(std::span(chunk.data(), chunk.size())), 4,
            std::span(static_cast<std::byte *>(back.mutableRawData()), back.nbytes()));
        QVERIFY2(error.empty(), error.c_str());
        QVERIFY(back == frame);
    }

    void seriesReadsBackThroughItsMaster()
    {
        QTemporaryDir dir;
        auto made = Scene::make(Scene::Kind::Waxs);
        QVERIFY(std::holds_alternative<Scene>(made));
        const Scene &scene = std::get<Scene>(made);
        std::vector<NdArray> frames;
        {
            // Five frames at two per data file make three files holding 2, 2 and 1 frames, the
            // three datasets that the Python script joins. The block destroys the series before
            // the master is opened for reading.
            auto created = DetectorSeries::create(dir.path().toStdString(), "waxs", scene.mask(), 5, 2);
            QVERIFY(std::holds_alternative<DetectorSeries>(created));
            DetectorSeries &series = std::get<DetectorSeries>(created);
            Random random(3);
            for (std::size_t k = 0; k < 5; ++k) {
                frames.push_back(scene.frame(k + 1, random));
                QCOMPARE(series.append(frames.back()), std::string());
                // A plain copy of the frame for the Python check. The temporary stream closes at
                // the end of this statement, so the file is complete long before numpy loads it.
                std::ofstream(dir.filePath(QStringLiteral("frame%1.npy").arg(k)).toStdString(), std::ios::binary)
                    << toNpy(frames.back());
            }
            // A frame of another shape must be refused with a message that says so, and must not
            // be counted: the stack below still has exactly 5 frames.
            QVERIFY(series.append(NdArray(DType::Int32, {2, 2})).find("shape") != std::string::npos);
        }

        const std::string master = dir.filePath(QStringLiteral("waxs_master.h5")).toStdString();
        auto opened = framekit::FrameStack::open(master);
        if (const auto *error = std::get_if<std::string>(&opened))
            QFAIL(error->c_str());
        const framekit::FrameStack &stack = std::get<framekit::FrameStack>(opened);
        QCOMPARE(stack.frameCount(), std::size_t(5));
        QCOMPARE(stack.pending(), std::string());
        for (std::size_t k = 0; k < 5; ++k) {
            const auto frame = stack.frame(k);
            if (const auto *error = std::get_if<std::string>(&frame))
                QFAIL(error->c_str());
            QVERIFY(std::get<NdArray>(frame) == frames[k]);
        }
        // The scene's mask is Int8 and the stack gives its pixel mask as UInt8, so the type is
        // converted before comparing.
        QVERIFY(stack.pixelMask() == scene.mask().astype(DType::UInt8));

        // A second, independent reader. The script exits with "not all equal": False becomes
        // status 0 when the five frames match, and True becomes 1 when one differs.
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, h5py, hdf5plugin, numpy\n"
                                     "d = h5py.File(sys.argv[1] + '/waxs_master.h5', 'r')['entry/data']\n"
                                     "frames = numpy.concatenate([d['data_000001'], d['data_000002'], "
                                     "d['data_000003']])\n"
                                     "sys.exit(not all(numpy.array_equal(frames[k], numpy.load(sys.argv[1] + "
                                     "'/frame%d.npy' % k)) for k in range(5)))\n"),
                      dir.path()});
        QVERIFY(python.waitForFinished(60000));
        const QByteArray errors = python.readAllStandardError();
        // A missing Python module is told apart by its error text and skips the test. This has to
        // come before the exit code check, which would report it as a failure.
        if (python.exitCode() != 0 && errors.contains("ModuleNotFoundError"))
            QSKIP("h5py or hdf5plugin is not installed");
        QVERIFY2(python.exitCode() == 0, errors.constData());
    }
};

// QProcess needs an application object but the test shows no windows, so the variant without a GUI
// is enough and runs without a display.
QTEST_GUILESS_MAIN(TestDemoStack)
#include "tst_demostack.moc"
