// HDF5 frame stacks against what h5py (with hdf5plugin) reads from the same files, and damaged or
// unusual files.
#include "framekit.h"
#include "h5chunk.h"
#include "h5fixtures.h"
#include "h5stack.h"

#include <cmath>
#include <cstring>
#include <hdf5.h>
#include <memory>
#include <thread>

#include <QTest>

using namespace ombrix;
using framekit::FrameStack;

namespace {

// The error a reader gave, or the empty text.
template <class T> std::string errorOf(const std::variant<T, std::string> &result)
{
    const auto *error = std::get_if<std::string>(&result);
    return error ? *error : std::string();
}

// A view without a copy, so the string must outlive it. Passing a temporary such as
// bytes.substr(0, cut) works only because the temporary lives until the end of the full
// expression, which includes the call to decodeChunk().
std::span<const std::byte> bytesOf(const std::string &s)
{
    return {reinterpret_cast<const std::byte *>(s.data()), s.size()};
}

} // namespace

class TestH5Stack : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::H5Fixtures> fx;

private slots:
    // If the fixtures cannot be made, skipping here skips the tests of the whole class, so no slot
    // has to check fx again.
    void initTestCase()
    {
        fx = std::make_unique<test::H5Fixtures>();
        if (!fx->error().isEmpty())
            QSKIP(qPrintable(fx->error()));
    }

    void address_parts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("dataset");
        QTest::addColumn<int>("frame"); // -1: none
        QTest::newRow("plain name") << "a/b_master.h5" << true << "a/b_master.h5"
                                    << "" << -1;
        QTest::newRow("NeXus, upper case") << "scan.NXS" << true << "scan.NXS"
                                           << "" << -1;
        QTest::newRow("path") << "x.h5::/entry/data" << true << "x.h5"
                              << "/entry/data" << -1;
        QTest::newRow("path and frame") << "x.h5::/entry/data[7]" << true << "x.h5"
                                        << "/entry/data" << 7;
        // The extension is free once "::" is there; without it, as in the row for x.edf, the
        // extension decides.
        QTest::newRow("any extension with ::") << "x.cxi::/d" << true << "x.cxi"
                                               << "/d" << -1;
        QTest::newRow("frame of the found layout") << "x.h5::[3]" << true << "x.h5"
                                                   << "" << 3;
        QTest::newRow("other format") << "x.edf" << false << ""
                                      << "" << -1;
        // Nothing after "::" is refused, although "::[3]" above is valid with an empty dataset: a
        // frame index is enough, an empty address is not.
        QTest::newRow("empty path") << "x.h5::" << false << ""
                                    << "" << -1;
        QTest::newRow("bad index") << "x.h5::/d[a]" << false << ""
                                   << "" << -1;
        QTest::newRow("negative index") << "x.h5::/d[-1]" << false << ""
                                        << "" << -1;
        QTest::newRow("no file") << "::/d" << false << ""
                                 << "" << -1;
    }
    void address_parts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto a = framekit::parseStackAddress(text.toStdString());
        QCOMPARE(a.has_value(), valid);
        // For a refused text there are no parts to compare, which is why those rows leave them
        // empty.
        if (!a)
            return;
        QFETCH(QString, file);
        QFETCH(QString, dataset);
        QFETCH(int, frame);
        QCOMPARE(QString::fromStdString(a->file), file);
        QCOMPARE(QString::fromStdString(a->dataset), dataset);
        // An address without a frame is mapped to -1 to fit the int column. That cannot hide a
        // parsed index, since "[-1]" is itself refused.
        QCOMPARE(a->frame ? int(*a->frame) : -1, frame);
    }

    void frames_equalWhatH5pyReads_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("layout");
        QTest::newRow("master, bitshuffle+LZ4") << "series_master.h5"
                                                << "series_master.npy"
                                                << "master";
        QTest::newRow("NeXus default, LZ4") << "scan.nxs"
                                            << "scan.npy"
                                            << "NeXus";
        QTest::newRow("NXdata group by path") << "scan.nxs::/entry/plot"
                                              << "scan.npy"
                                              << "dataset";
        // The empty name says that this file has no array of its own; the test then compares with
        // the end of the series' array.
        QTest::newRow("data file alone") << "series_data_000002.h5"
                                         << ""
                                         << "NeXus";
        // Each name serves twice: "u8" is the dataset /stacks/u8 in plain.h5 and the array
        // plain_u8.npy.
        for (const char *name : {"u8", "i32_deflate", "f32_shuffle", "f64", "u16_big_endian", "u8_bitshuffle",
                                 "i64_bitshuffle", "u32_lz4_halves"})
            QTest::newRow(name) << QStringLiteral("plain.h5::/stacks/") + QLatin1String(name)
                                << QStringLiteral("plain_") + QLatin1String(name) + QStringLiteral(".npy") << "dataset";
    }
    // Opens the address, checks which layout was recognised, then the stack's three extents, and
    // last each frame against the expected array. The extents come first because the loop relies
    // on the frame count.
    void frames_equalWhatH5pyReads()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QFETCH(QString, layout);
        auto opened = FrameStack::open(fx->path(address.toUtf8().constData()));
        QVERIFY2(std::holds_alternative<FrameStack>(opened), errorOf(opened).c_str());
        const FrameStack &stack = std::get<FrameStack>(opened);
        QCOMPARE(QString::fromStdString(stack.layout()), layout);
        // The data file alone holds the series' last two frames.
        const std::string want = expected.isEmpty() ? "series_master.npy" : expected.toStdString();
        // Frame k of the stack is frame k + offset of the array, so frame 0 of the data file alone
        // is compared with frame 3 of the series.
        const std::size_t offset = expected.isEmpty() ? 3 : 0;
        const NdArray all = fx->expected(want.c_str());
        QCOMPARE(stack.frameCount(), all.dim(0) - offset);
        QCOMPARE(stack.rows(), all.dim(1));
        QCOMPARE(stack.cols(), all.dim(2));
        for (std::size_t k = 0; k < stack.frameCount(); ++k) {
            auto frame = stack.frame(k);
            QVERIFY2(std::holds_alternative<NdArray>(frame), errorOf(frame).c_str());
            QVERIFY2(std::get<NdArray>(frame) == fx->expectedFrame(want.c_str(), k + offset),
                     qPrintable(QStringLiteral("frame %1").arg(k)));
        }
        // The first index past the end must give an error text, not an array.
        QVERIFY(std::holds_alternative<std::string>(stack.frame(stack.frameCount())));
    }

    // The test covers both sides of taking memory again: a frame that someone holds stays
    // untouched, and one that nobody holds gives its memory to a later read.
    void frames_keepTheirValuesWhileHeld_andTheirMemoryIsTakenAgainWhenDropped()
    {
        auto opened = FrameStack::open(fx->path("series_master.h5"));
        const FrameStack &stack = std::get<FrameStack>(opened);
        std::vector<NdArray> held;
        for (std::size_t k = 0; k < stack.frameCount(); ++k)
            held.push_back(std::get<NdArray>(stack.frame(k)));
        // Compared only after the last read, so that a read which wrote into an earlier frame's
        // memory would be noticed.
        for (std::size_t k = 0; k < held.size(); ++k)
            QVERIFY(held[k] == fx->expectedFrame("series_master.npy", k));
        // Just an address to compare with; it is not read through after the next line.
        const void *memory = held[1].rawData();
        // Assigning an empty array drops the test's hold on frame 1, the only frame let go.
        held[1] = NdArray();
        // Frame 3 is read a second time while held[3] still has it. The new array must lie where
        // frame 1 was and show none of its values, and the held one must stay as it is.
        const NdArray again = std::get<NdArray>(stack.frame(3));
        QCOMPARE(again.rawData(), memory);
        QVERIFY(again == fx->expectedFrame("series_master.npy", 3));
        QVERIFY(held[3] == fx->expectedFrame("series_master.npy", 3));
    }

    // An address without an index gives frame 0. The index counts from zero, so "[3]" is the
    // fourth frame, and the header entry "frame" repeats that number.
    void openImage_givesTheAddressedFrame()
    {
        const framekit::OpenResult first = framekit::openImage(fx->path("series_master.h5"));
        QVERIFY2(first, first.error.c_str());
        QCOMPARE(first.image->format, std::string("HDF5"));
        QVERIFY(*first.image->array == fx->expectedFrame("series_master.npy", 0));
        const framekit::OpenResult fourth = framekit::openImage(fx->path("series_master.h5") + "::[3]");
        QVERIFY2(fourth, fourth.error.c_str());
        QVERIFY(*fourth.image->array == fx->expectedFrame("series_master.npy", 3));
        QCOMPARE(fourth.image->headerValue("frame").value_or(""), std::string("3"));
        // These are the first four bytes of the HDF5 signature, under a fitting name; as bytes in
        // memory they must give an error, not an image.
        QVERIFY(!framekit::openImageBytes("\x89HDF", "x.h5"));
    }

    void master_detectorKnowledge()
    {
        auto opened = FrameStack::open(fx->path("series_master.h5"));
        QVERIFY2(std::holds_alternative<FrameStack>(opened), errorOf(opened).c_str());
        const FrameStack &stack = std::get<FrameStack>(opened);
        QVERIFY(stack.pixelMask() == fx->expected("series_mask.npy"));
        const framekit::DetectorInfo &i = stack.detectorInfo();
        // An absent value reads as 0 and so fails against the expected numbers, none of which is
        // 0. QCOMPARE on doubles allows a relative error, so it still tells values near 1e-10
        // apart.
        QCOMPARE(i.wavelength.value_or(0), 1.0332e-10);
        QCOMPARE(i.distance.value_or(0), 0.25);
        QCOMPARE(i.beamCentreX.value_or(0), 61.5);
        QCOMPARE(i.beamCentreY.value_or(0), 30.25);
        QCOMPARE(i.pixelSizeX.value_or(0), 7.5e-5);
        QCOMPARE(i.pixelSizeY.value_or(0), 7.5e-5);
        QCOMPARE(i.countTime.value_or(0), 0.5);
    }

    void saturatedPixels_becomeNaNUnlessMasked()
    {
        auto opened = FrameStack::open(fx->path("series_master.h5"));
        const FrameStack &stack = std::get<FrameStack>(opened);
        // The mark depends on the type: the largest value, 2^32 - 1, for UInt32, but -1 for Int16,
        // and none for Float32.
        QCOMPARE(framekit::saturationValue(DType::UInt32).value_or(0), 4294967295.0);
        QCOMPARE(framekit::saturationValue(DType::Int16).value_or(0), -1.0);
        QVERIFY(!framekit::saturationValue(DType::Float32));
        // Frame 1 holds one saturated pixel at (3, 4); frame 0 none.
        const NdArray frame0 = std::get<NdArray>(stack.frame(0));
        // An empty result means that nothing had to be blanked, so the caller can go on with the
        // frame it has.
        QVERIFY(!framekit::blankSaturated(frame0, stack.pixelMask()));
        const NdArray frame1 = std::get<NdArray>(stack.frame(1));
        const auto blanked = framekit::blankSaturated(frame1, stack.pixelMask());
        QVERIFY(blanked);
        // An integer type cannot hold NaN, and a double holds each 32-bit integer exactly, so the
        // other pixels can be compared for equality below.
        QCOMPARE(blanked->dtype(), DType::Float64);
        // Elements lie row by row, so pixel (3, 4) is element 3 * cols + 4. It needs isnan()
        // because NaN is unequal even to itself; the rest must have kept their values.
        for (std::size_t k = 0; k < frame1.size(); ++k)
            QVERIFY(k == 3 * stack.cols() + 4 ? std::isnan(blanked->valueAt(k))
                                              : blanked->valueAt(k) == frame1.valueAt(k));
        // Masking the only saturated pixel leaves nothing to blank, so the result is empty
        // although the frame still holds the saturated value.
        NdArray mask(DType::UInt8, {stack.rows(), stack.cols()});
        mask.data<std::uint8_t>()[3 * stack.cols() + 4] = 1;
        QVERIFY(!framekit::blankSaturated(frame1, mask));
    }

    void laterDataFiles_missingOrDifferent_keepTheFramesBefore_data()
    {
        QTest::addColumn<QString>("master");
        QTest::addColumn<QString>("problem");
        QTest::newRow("second file not there yet") << "waiting_master.h5"
                                                   << "absent_data_000002.h5";
        QTest::newRow("second file of another shape") << "mixed_master.h5"
                                                      << "another shape";
    }
    // A problem in a later data file does not stop the stack from opening: it ends after the first
    // file's 3 frames, and pending() says why.
    void laterDataFiles_missingOrDifferent_keepTheFramesBefore()
    {
        QFETCH(QString, master);
        QFETCH(QString, problem);
        auto opened = FrameStack::open(fx->path(master.toUtf8().constData()));
        QVERIFY2(std::holds_alternative<FrameStack>(opened), errorOf(opened).c_str());
        FrameStack &stack = std::get<FrameStack>(opened);
        QCOMPARE(stack.frameCount(), std::size_t(3));
        QVERIFY2(QString::fromStdString(stack.pending()).contains(problem), stack.pending().c_str());
        // Nothing has changed on disk since opening, so trying again must report the same problem.
        QVERIFY(QString::fromStdString(stack.refresh()).contains(problem));
        // Frame 2, the last one before the gap, must still be readable after the refresh that
        // failed.
        QVERIFY(std::get<NdArray>(stack.frame(2)) == fx->expectedFrame("series_master.npy", 2));
    }

    void badFiles_giveOneClearError_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("opens"); // the error comes with the frame, not at opening
        QTest::newRow("first data file missing") << "orphan_master.h5"
                                                 << "missing" << false;
        QTest::newRow("no HDF5 file") << "not_hdf5.h5"
                                      << "no HDF5 file" << false;
        QTest::newRow("file missing") << "nothing_here.h5"
                                      << "missing" << false;
        QTest::newRow("dataset missing") << "plain.h5::/stacks/none"
                                         << "does not exist" << false;
        QTest::newRow("rank 1") << "plain.h5::/rank1"
                                << "1 dimensions" << false;
        QTest::newRow("text dataset") << "plain.h5::/text"
                                      << "neither integers nor floats" << false;
        QTest::newRow("unknown filter") << "plain.h5::/zstd"
                                        << "filter 32015" << false;
        // The file opens but shows no layout that leads to frames, so the message has to tell the
        // user how to name a dataset.
        QTest::newRow("no frames where expected") << "plain.h5"
                                                  << "FILE::/path" << false;
        // No reason is given because this row takes the other branch of the test, where the text
        // is not compared.
        QTest::newRow("truncated data file") << "cut_master.h5"
                                             << "" << true;
    }
    void badFiles_giveOneClearError()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        QFETCH(bool, opens);
        // On a thread of its own, as in the server's jobs: a failure must leave that thread's error stack
        // empty, or the library cannot close when the program ends.
        std::variant<FrameStack, std::string> opened = std::string();
        // Starts at -1 so that the check for 0 cannot pass unless the thread has really stored a
        // count.
        ssize_t errorsLeft = -1;
        // The count is taken inside the thread, because a thread-safe HDF5 keeps one error stack
        // per thread and the test's own thread would see a different one. join() comes before
        // either result is read, so the two threads never use them at once.
        std::thread([&] {
            opened = FrameStack::open(fx->path(address.toUtf8().constData()));
            errorsLeft = H5Eget_num(H5E_DEFAULT);
        }).join();
        QCOMPARE(errorsLeft, ssize_t(0));
        if (!opens) {
            QVERIFY2(QString::fromStdString(errorOf(opened)).contains(reason), errorOf(opened).c_str());
            return;
        }
        // A cut file may still open; then its frames past the cut give errors and none crashes.
        if (auto *stack = std::get_if<FrameStack>(&opened)) {
            bool anyError = false;
            // The |= calls frame() for each index even after an error has been found, so each read
            // past the cut is tried.
            for (std::size_t k = 0; k < stack->frameCount(); ++k)
                anyError |= std::holds_alternative<std::string>(stack->frame(k));
            QVERIFY(anyError);
        }
    }

    void bitUnshuffle_equalsBitByBitReading_data()
    {
        // The kernel travels as an int, a type QTest columns take without registration, and is
        // turned back into the enumeration for the call.
        QTest::addColumn<int>("kernel");
        QTest::addColumn<int>("elementSize");
        // Each count is a multiple of 8, and a row of bits takes count / 8 bytes: 8 gives 1, 120
        // gives 15, 128 gives 16, 136 gives 17, 512 gives 64, and 2168 gives 271 = 4 x 64 + 15.
        QTest::addColumn<int>("count");
        // Whole blocks of 64 (GFNI), 16 (SSE2) and 8 (AVX-512) row bytes, fewer than those, and some past the last
        // whole block; each kernel of this machine.
        for (const framekit::UnshuffleKernel kernel : framekit::unshuffleKernels())
            for (int size : {1, 2, 4, 8})
                for (int count : {8, 120, 128, 136, 512, 2048 + 120})
                    QTest::addRow("kernel %d, %d-byte elements, %d", int(kernel), size, count)
                        << int(kernel) << size << count;
    }
    // Fills a buffer with pseudo-random bytes, lets the chosen kernel unshuffle it, and works out
    // each output byte again by a slow loop that follows the layout's definition and shares no
    // code with the kernels.
    void bitUnshuffle_equalsBitByBitReading()
    {
        QFETCH(int, kernel);
        QFETCH(int, elementSize);
        QFETCH(int, count);
        const auto size = std::size_t(elementSize), n = std::size_t(count);
        std::vector<std::byte> in(n * size), out(n * size);
        std::uint32_t seed = 12345;
        // The fixed seed gives the same bytes on each run, so a failure can be repeated. Unsigned
        // arithmetic wraps at 2^32 by definition, and the top byte is used because the low bits of
        // such a generator repeat after short periods.
        for (std::byte &b : in)
            b = std::byte((seed = seed * 1664525u + 1013904223u) >> 24);
        framekit::bitUnshuffle(in.data(), out.data(), n, size, framekit::UnshuffleKernel(kernel));
        // Row 8j+k holds bit k of byte j of every element, element i at bit i % 8 of its byte i / 8.
        const std::size_t rowBytes = n / 8;
        // For n = 128 and 2-byte elements, rowBytes is 16. Bit 3 of byte 1 of element 10 is then
        // in row 8 + 3 = 11, at input byte 11 * 16 + 10 / 8 = 177, bit 10 % 8 = 2, and belongs in
        // bit 3 of output byte 10 * 2 + 1 = 21.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < size; ++j) {
                unsigned want = 0;
                for (std::size_t k = 0; k < 8; ++k)
                    want |= ((std::to_integer<unsigned>(in[(8 * j + k) * rowBytes + i / 8]) >> (i % 8)) & 1u) << k;
                QCOMPARE(std::to_integer<unsigned>(out[i * size + j]), want);
            }
    }

    void chunkDecoder_refusesDamagedChunks_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("npy");
        QTest::addColumn<int>("frame");
        QTest::newRow("bitshuffle+LZ4") << int(framekit::ChunkCodec::BitshuffleLz4) << "chunk_bslz4.bin"
                                        << "series_master.npy" << 1;
        QTest::newRow("LZ4") << int(framekit::ChunkCodec::Lz4) << "chunk_lz4.bin"
                             << "scan.npy" << 1;
    }
    void chunkDecoder_refusesDamagedChunks()
    {
        QFETCH(int, codec);
        QFETCH(QString, chunk);
        QFETCH(QString, npy);
        QFETCH(int, frame);
        const auto c = framekit::ChunkCodec(codec);
        const std::string bytes = test::readBytes(QString::fromStdString(fx->path(chunk.toUtf8().constData())));
        const NdArray want = fx->expectedFrame(npy.toUtf8().constData(), std::size_t(frame));
        const std::size_t item = dtypeSize(want.dtype());
        std::vector<std::byte> out(want.nbytes());
        // The whole chunk must decode first, with an empty text for success; otherwise the
        // refusals below would prove nothing.
        QCOMPARE(framekit::decodeChunk(c, bytesOf(bytes), item, out), std::string());
        QVERIFY(std::memcmp(out.data(), want.rawData(), out.size()) == 0);
        // Every cut, a wrong output size and flipped bytes in the header and the stream: an error or
        // some output, never a read or write outside the buffers (the fuzz target goes further).
        for (std::size_t cut :
             {std::size_t(0), std::size_t(5), std::size_t(12), std::size_t(15), bytes.size() / 2, bytes.size() - 1})
            QVERIFY(!framekit::decodeChunk(c, bytesOf(bytes.substr(0, cut)), item, out).empty());
        // One element too small: the decoder has to report this instead of writing past the end.
        std::vector<std::byte> small(out.size() - item);
        QVERIFY(!framekit::decodeChunk(c, bytesOf(bytes), item, small).empty());
        for (std::size_t at : {std::size_t(11), std::size_t(13), std::size_t(40)}) {
            // Each round damages a fresh copy, so just one byte differs from the good chunk. XOR
            // with a value other than 0 is sure to change it.
            std::string damaged = bytes;
            damaged[at] = char(damaged[at] ^ 0x5a);
            // The returned text is not checked, since a flipped byte may still give a decodable
            // stream; what counts is that the call returns.
            framekit::decodeChunk(c, bytesOf(damaged), item, out);
        }
    }
};

QTEST_GUILESS_MAIN(TestH5Stack)
#include "tst_h5stack.moc"
