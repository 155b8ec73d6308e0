// A job's inputs read by every caller the same way: a mask named by a path gives the same pixels through the
// client's request preparation, the server's request check and the shared reader that ombrix-integrate
// uses; a relative spline path named by a geometry file is found beside that file by the server too; dark and
// flat means have the same pixels through the server's correction files and the shared mean ombrix-integrate
// uses.
#include "../jobs/jobfixture.h"
#include "beamfix.h"
#include "compressor.h"
#include "corrections.h"
#include "edfwriter.h"
#include "jobinputs.h"
#include "jobsettings.h"
#include "maskfile.h"
#include "meanframe.h"
#include "npy.h"
#include "payload.h"
#include "requestfiles.h"

#include <QTest>

using namespace ombrix;

namespace {

// 40 x 50 with a masked block and a masked column, the fixture detector's shape.
NdArray maskPixels()
{
    NdArray mask(DType::Int8, {jobtest::kRows, jobtest::kCols});
    std::int8_t *m = mask.data<std::int8_t>();
    for (std::size_t i = 0; i < jobtest::kRows; ++i)
        for (std::size_t j = 0; j < jobtest::kCols; ++j)
            m[i * jobtest::kCols + j] = (i < 5 && j < 7) || j == 33;
    return mask;
}

// The 0/1 pixels and the shape of any mask array, for comparing what callers read.
std::string pixels(const NdArray &mask)
{
    const NdArray bits = beamfix::np2bitwise_mask(mask);
    std::string text = std::to_string(bits.shape()[0]) + "x" + std::to_string(bits.shape()[1]) + ":";
    for (std::size_t k = 0; k < bits.size(); ++k)
        text += char('0' + bits.data<std::uint8_t>()[k]);
    return text;
}

// Writes `mask` in the format its name's suffix says; the image formats hold it as float32, as detector
// software writes masks.
void writeMask(const std::string &path, const NdArray &mask)
{
    NdArray asFloat(DType::Float32, mask.shape());
    for (std::size_t k = 0; k < mask.size(); ++k)
        asFloat.data<float>()[k] = mask.data<std::int8_t>()[k];
    if (path.ends_with(MASK_EXT)) {
        MaskRecord record;
        record.mask = mask;
        record.frame = jobtest::frame(1.0);
        QVERIFY(!writeMaskFile(path, record));
    } else if (path.ends_with(".npy")) {
        jobtest::writeBytes(path, toNpy(asFloat));
    } else {
        jobtest::writeBytes(path, framekit::toEdf(asFloat));
    }
}

} // namespace

class TestJobInputs : public QObject
{
    Q_OBJECT

private slots:
    void maskFromPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("beamline");
        // The mask editor's own file is the one the server could not read from a path.
        for (const char *name : {"editor.omsk", "detector.npy", "detector.edf"})
            for (const char *beamline : {"TARQ", "Marvek"}) {
                QTest::addRow("%s saxs %s", name, beamline) << name << "saxs" << beamline;
                QTest::addRow("%s waxs %s", name, beamline) << name << "waxs" << beamline;
            }
    }
    void maskFromPath()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, beamline);
        QTemporaryDir dir;
        const std::string path = dir.filePath(name).toStdString();
        const NdArray written = maskPixels();
        writeMask(path, written);

        const ReadResult<jobinputs::StoredMask> stored = jobinputs::maskFromFile(path);
        QVERIFY2(stored, stored.error.c_str());
        const std::string shared =
            pixels(jobinputs::maskForJob(*stored.value, kind.toStdString(), beamline.toStdString()));

        const std::optional<NdArray> client = payload::readMask(path, kind.toStdString(), beamline.toStdString());
        QVERIFY(client);

        const jobs::ServerConfig config = jobtest::testConfig();
        auto server = jobs::RequestFiles(config).mask(path, written.size(), kind.toStdString(), beamline.toStdString());
        const auto *error = std::get_if<std::string>(&server);
        QVERIFY2(!error, error ? error->c_str() : "");

        QCOMPARE(pixels(*client), shared);
        QCOMPARE(pixels(std::get<NdArray>(server)), shared);
        QCOMPARE(shared, pixels(written)); // every orientation is the identity so far
    }

    void maskFromBytesRefusesWhatIsNoMask_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("damaged mask file") << QByteArray("PK\x03\x04 not really") << "m.omsk";
        QTest::newRow("text as NPY") << QByteArray("not an array") << "m.npy";
        QTest::newRow("empty") << QByteArray() << "m.edf";
        QTest::newRow("1-D array") << QByteArray::fromStdString(toNpy(NdArray(DType::Int8, {7}))) << "m.npy";
    }
    void maskFromBytesRefusesWhatIsNoMask()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        const ReadResult<jobinputs::StoredMask> read =
            jobinputs::maskFromBytes(std::string_view(bytes.constData(), bytes.size()), name.toStdString());
        QVERIFY(!read);
        QVERIFY(!read.error.empty());
    }

    // A geometry file in one folder naming "distortion.spline" beside it, frames in another: the server found
    // the spline in the data folder, ombrix-integrate beside the geometry file.
    void relativeSplineBesideTheGeometryFile()
    {
        QTemporaryDir geometryDir, dataDir;
        const std::string poniPath = geometryDir.filePath(QStringLiteral("frelon.poni")).toStdString();
        std::string poni = jobtest::kPoni;
        poni.replace(poni.find("{\"pixel1\""), 1, "{\"splineFile\": \"distortion.spline\", ");
        jobtest::writeBytes(poniPath, poni);
        jobtest::writeBytes(geometryDir.filePath(QStringLiteral("distortion.spline")).toStdString(),
                            jobtest::readAll(OMBRIX_TEST_DATA "/integrate/distortion.spline"));

        QCOMPARE(jobinputs::splinePath("distortion.spline", poniPath, dataDir.path().toStdString()),
                 geometryDir.filePath(QStringLiteral("distortion.spline")).toStdString());
        QCOMPARE(jobinputs::splinePath("distortion.spline", {}, dataDir.path().toStdString()),
                 dataDir.filePath(QStringLiteral("distortion.spline")).toStdString());
        QCOMPARE(jobinputs::splinePath("/abs/grid.spline", poniPath, dataDir.path().toStdString()),
                 std::string("/abs/grid.spline"));

        const Json request = jobtest::runRequest(jobs::JobKind::Waxs, dataDir.path().toStdString(),
                                                 {{"poni", poniPath}, {"detector", "Frelon"}});
        const auto plan = jobs::makePlan(jobs::readRequest(jobs::JobKind::Waxs, request), jobtest::testConfig());
        const auto *errors = std::get_if<std::vector<std::string>>(&plan);
        QVERIFY2(!errors, errors ? errors->front().c_str() : "");
        QVERIFY(std::get<jobs::JobPlan>(plan).spline);
    }

    void meanFramesAreTheSameForEveryCaller_data()
    {
        QTest::addColumn<int>("dtype");
        QTest::addColumn<QList<double>>("levels"); // one frame of this value at every pixel each
        QTest::addColumn<double>("mean");
        QTest::newRow("one integer frame") << int(DType::UInt16) << QList<double>{7} << 7.0;
        QTest::newRow("integers, a half-way mean") << int(DType::Int32) << QList<double>{-3, 6} << 1.5;
        // Summed, then divided once: dividing each frame first rounds differently.
        QTest::newRow("floats") << int(DType::Float32) << QList<double>{1, 2, 4, 0.1} << (7.0 + double(0.1f)) / 4;
    }
    void meanFramesAreTheSameForEveryCaller()
    {
        QFETCH(int, dtype);
        QFETCH(QList<double>, levels);
        QFETCH(double, mean);
        QTemporaryDir dir;
        std::vector<std::string> files;
        jobinputs::FrameMean shared;
        for (const double level : levels) {
            const NdArray frame =
                NdArray::fromValues<double>({3, 4}, std::vector<double>(12, level)).astype(DType(dtype));
            files.push_back(dir.filePath(QStringLiteral("f%1.edf").arg(files.size())).toStdString());
            jobtest::writeFrame(files.back(), frame);
            QVERIFY(shared.add(frame));
        }
        const jobs::MeanFrame server = jobs::meanFrame(files, "dark file", {}, 1 << 20, [] { return false; });
        QVERIFY2(server.error.empty(), server.error.c_str());
        const NdArray expected = NdArray::fromValues<double>({3, 4}, std::vector<double>(12, mean));
        for (const NdArray &got : {shared.mean(), server.mean}) {
            QCOMPARE(got.shape(), expected.shape());
            for (std::size_t k = 0; k < got.size(); ++k)
                QVERIFY2(got.valueAt(k) == mean, qPrintable(QString::number(got.valueAt(k), 'g', 17)));
        }
    }

    void meanFrameRefusesAnotherShape()
    {
        QTemporaryDir dir;
        const std::string first = dir.filePath(QStringLiteral("a.edf")).toStdString(),
                          second = dir.filePath(QStringLiteral("b.edf")).toStdString();
        jobtest::writeFrame(first, NdArray(DType::Float32, {3, 4}));
        jobtest::writeFrame(second, NdArray(DType::Float32, {4, 3}));
        jobinputs::FrameMean shared;
        QVERIFY(shared.add(NdArray(DType::Float32, {3, 4})));
        QVERIFY(!shared.add(NdArray(DType::Float32, {4, 3})));
        QVERIFY(!shared.add(NdArray(DType::Float32, {12})));
        QCOMPARE(shared.count(), std::size_t(1));
        const jobs::MeanFrame server = jobs::meanFrame({first, second}, "dark file", {}, 1 << 20, [] { return false; });
        QVERIFY2(server.error.find("is 4 x 3, the first one 3 x 4") != std::string::npos, server.error.c_str());
    }
};

QTEST_GUILESS_MAIN(TestJobInputs)
#include "tst_jobinputs.moc"
