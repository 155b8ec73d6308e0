// The mask document without a window: saved shape states read as the shapes' items read them, threshold
// texts read as whole numbers, the base mask added only under a frame of its shape and dropped with a frame of
// another, the mask made from the shapes' states, and a mask file's record taken into a document that already
// holds thresholds, operations, shapes and a base mask; the undo history's steps, merges and limit, and the
// names of shape edits; the axes rings need and their maps computed by a job for the geometry held.
#include "beamfix.h"
#include "framekit.h"
#include "maskdocument.h"
#include "npy.h"
#include "shapestate.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using namespace ombrix::mask;

namespace {

NdArray frame(std::size_t rows, std::size_t cols)
{
    return NdArray(DType::Float64, {rows, cols});
}

NdArray int8Mask(std::vector<std::int8_t> values, std::size_t rows, std::size_t cols)
{
    return NdArray::fromValues<std::int8_t>({rows, cols}, values);
}

std::vector<std::int8_t> values(const NdArray &mask)
{
    return {mask.data<std::int8_t>(), mask.data<std::int8_t>() + mask.size()};
}

} // namespace

class TestMaskDocument : public QObject
{
    Q_OBJECT
private slots:
    void shapeStatesAreReadWithoutTrust_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("kind"); // the geometry's index in raster::Geometry, -1: refused
        QTest::addColumn<bool>("inverted");
        QTest::newRow("polygon") << R"({"type":"PolyLineROI","points":[[0,0],[4,0],[0,4]],"closed":true})" << 0
                                 << false;
        QTest::newRow("circle, inverted")
            << R"({"type":"CircleROI","pos":[1,1],"size":[2,2],"invert":true})" << 1 << true;
        QTest::newRow("rectangle") << R"({"type":"RectROI","pos":[1,1],"size":[2,3],"angle":90})" << 2 << false;
        QTest::newRow("sector") << R"({"type":"RingROI","unit":"q","radial":null,"chi":[10,20]})" << 3 << false;
        QTest::newRow("unknown type") << R"({"type":"StarROI","pos":[1,1],"size":[2,2]})" << -1 << false;
        QTest::newRow("invert not a boolean")
            << R"({"type":"EllipseROI","pos":[1,1],"size":[2,2],"invert":1})" << -1 << false;
        QTest::newRow("flat ellipse") << R"({"type":"EllipseROI","pos":[1,1],"size":[2,0]})" << -1 << false;
        QTest::newRow("two vertices") << R"({"type":"PolyLineROI","points":[[0,0],[4,0]]})" << -1 << false;
        QTest::newRow("ring without range")
            << R"({"type":"RingROI","unit":"t","radial":null,"chi":null})" << -1 << false;
        QTest::newRow("ring of another unit") << R"({"type":"RingROI","unit":"chi","radial":[1,2]})" << -1 << false;
    }
    void shapeStatesAreReadWithoutTrust()
    {
        QFETCH(QString, state);
        QFETCH(int, kind);
        QFETCH(bool, inverted);
        const auto shape = shapeFromState(Json::parse(state.toStdString()));
        QCOMPARE(shape.has_value(), kind >= 0);
        if (shape) {
            QCOMPARE(int(shape->geometry.index()), kind);
            QCOMPARE(shape->inverted, inverted);
        }
    }

    // The mask comes from the shapes' states: an unreadable state masks nothing, the base mask and the
    // operations apply over the shapes.
    void maskMadeFromTheStates()
    {
        MaskDocument document;
        QCOMPARE(document.makeMask({}, nullptr), std::nullopt);
        QVERIFY(document.setFrame(frame(3, 3), "f.edf"));
        QVERIFY(document.addShape(Json::parse(R"({"type":"RectROI","pos":[0,0],"size":[1,3]})")));
        QVERIFY(!document.addShape(Json::parse(R"({"type":"EllipseROI","pos":[0,0],"size":[0,3]})")));
        QCOMPARE(document.shapes().size(), std::size_t(1));
        QVERIFY(!document.addBase(int8Mask({0, 0, 0, 0, 0, 0, 0, 0, 1}, 3, 3), "corner.npy"));
        const auto mask = document.makeMask({}, nullptr);
        QVERIFY(mask);
        // x runs along the first axis: the rectangle covers row 0.
        QCOMPARE(values(*mask), (std::vector<std::int8_t>{1, 1, 1, 0, 0, 0, 0, 0, 1}));
        document.applyOperation(raster::MaskOperation::Invert);
        QCOMPARE(values(*document.makeMask({}, nullptr)), (std::vector<std::int8_t>{0, 0, 0, 1, 1, 1, 1, 1, 0}));
    }

    void thresholdTextsAreWholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: none
        QTest::newRow("plain") << "250" << 250;
        QTest::newRow("blanks and a sign") << " -3 " << -3;
        QTest::newRow("plus") << "+7" << 7;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("lone sign") << "-" << -1;
        QTest::newRow("two signs") << "+-5" << -1;
        QTest::newRow("beyond 32 bits") << "2147483648" << -1;
        QTest::newRow("fraction") << "1.5" << -1;
        QTest::newRow("grouped") << "1,000" << -1;
    }
    void thresholdTextsAreWholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        MaskDocument document;
        document.setLessText(text.toStdString());
        document.setMoreText("100");
        document.setMoreTicked(true);
        QCOMPARE(document.typedThresholds().less, std::nullopt); // unticked: no threshold whatever its text
        document.setLessTicked(true);
        const raster::Thresholds thresholds = document.typedThresholds();
        QCOMPARE(thresholds.more, std::optional<std::int64_t>(100));
        QCOMPARE(thresholds.less, value == -1 ? std::nullopt : std::optional<std::int64_t>(value));
        QVERIFY(document.unfinishedField() == (value == -1 ? MaskDocument::Field::Less : MaskDocument::Field::None));
    }

    void baseMaskNeedsTheFramesShape()
    {
        MaskDocument document;
        QVERIFY(document.addBase(int8Mask({1, 0, 0, 0, 0, 0}, 2, 3), "a.npy")); // no frame yet
        QVERIFY(!document.setFrame(NdArray(DType::Float64, {6}), "row.edf"));
        QVERIFY(document.setFrame(frame(2, 3), "f.edf"));
        const auto unfit = document.addBase(int8Mask({1, 0, 0, 0, 0, 0}, 3, 2), "b.npy");
        QVERIFY(unfit);
        QCOMPARE(*unfit, std::string("the mask is 3 x 2 pixels and the frame 2 x 3: a mask added under the shapes "
                                     "needs the frame's shape"));
        // Any nonzero value masks, in a mask of any element type; masks add up.
        QCOMPARE(document.addBase(int8Mask({1, 0, 0, 0, 0, 0}, 2, 3), "a.npy"), std::nullopt);
        QCOMPARE(
            document.addBase(NdArray::fromValues<double>({2, 3}, std::vector<double>{0, 0, 0.5, 0, -2, 0}), "c.tif"),
            std::nullopt);
        QCOMPARE(values(*document.base()), (std::vector<std::int8_t>{1, 0, 1, 0, 1, 0}));
        QCOMPARE(document.baseName(), std::string("a.npy, c.tif"));
        QVERIFY(document.setFrame(frame(2, 3), "g.edf"));
        QVERIFY(document.base()); // a frame of the same shape keeps it
        QVERIFY(document.setFrame(frame(4, 4), "h.edf"));
        QVERIFY(!document.base());
        QCOMPARE(document.baseName(), std::string());
    }

    // The history runs a script: "aX" types X into the "Less than" field as a step of its own, "tX" as typing
    // (steps that merge), "mX" types into the other field as typing, "=" asks for a step without a change, "u"
    // and "r" undo and redo, "gN" goes to the state after N steps.
    void historyStepsUndoAndMerge_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("steps"); // their texts, "|" between them
        QTest::addColumn<QString>("less");  // the field's text in the state reached
        QTest::newRow("no change, no step") << "= a1 =" << 1 << "a 1"
                                            << "1";
        QTest::newRow("typing is one step") << "a1 t2 t23 t234" << 2 << "a 1|t 234"
                                            << "234";
        QTest::newRow("another field ends the typing") << "t1 m5 t2" << 3 << "t 1|m 5|t 2"
                                                       << "2";
        QTest::newRow("undo and redo") << "a1 a2 a3 u u r" << 2 << "a 1|a 2|a 3"
                                       << "2";
        QTest::newRow("a step after undo drops the undone ones") << "a1 a2 a3 u u a9" << 2 << "a 1|a 9"
                                                                 << "9";
        QTest::newRow("nothing before the start or after the end") << "a1 u u r r" << 1 << "a 1"
                                                                   << "1";
        QTest::newRow("typing after undo is a new step") << "t1 u t2" << 1 << "t 2"
                                                         << "2";
        QTest::newRow("typing merges into the step before the undone one") << "a1 t2 a3 u t4" << 2 << "a 1|t 4"
                                                                           << "4";
        QTest::newRow("go back and forward") << "a1 a2 a3 g1 g3 g0" << 0 << "a 1|a 2|a 3"
                                             << "";
        QTest::newRow("no step beyond the end") << "a1 a2 u g3" << 1 << "a 1|a 2"
                                                << "1";
    }
    void historyStepsUndoAndMerge()
    {
        QFETCH(QString, script);
        QFETCH(int, index);
        QFETCH(QString, steps);
        QFETCH(QString, less);
        MaskDocument document;
        QVERIFY(document.setFrame(frame(2, 2), "f.edf"));
        document.startHistory();
        for (const QString &word : script.split(QLatin1Char(' '))) {
            const std::string value = word.mid(1).toStdString();
            switch (word[0].toLatin1()) {
            case 'a':
                document.setLessText(value);
                document.commit("a " + value);
                break;
            case 't':
                document.setLessText(value);
                document.commit("t " + value, 1);
                break;
            case 'm':
                document.setMoreText(value);
                document.commit("m " + value, 2);
                break;
            case '=':
                QVERIFY(!document.commit("nothing"));
                break;
            case 'u':
                document.undo();
                break;
            case 'r':
                document.redo();
                break;
            case 'g':
                document.goTo(std::stoul(value));
                break;
            }
        }
        const MaskHistory &history = document.history();
        QStringList texts;
        for (std::size_t k = 0; k < history.count(); ++k)
            texts << QString::fromStdString(history.text(k));
        QCOMPARE(texts.join(QLatin1Char('|')), steps);
        QCOMPARE(int(history.index()), index);
        QCOMPARE(history.canUndo(), index > 0);
        QCOMPARE(history.canRedo(), index < int(history.count()));
        QCOMPARE(QString::fromStdString(document.snapshot().lessText), less);
        QVERIFY(document.frame()); // a step keeps the whole state, not only what changed
    }

    // The oldest steps go beyond the limit: undoing all of them ends at the state after the first ones.
    void historyKeepsTheNewestSteps()
    {
        MaskDocument document;
        document.startHistory();
        const std::size_t steps = MaskHistory::kLimit + 10;
        for (std::size_t k = 1; k <= steps; ++k) {
            document.setLessText(std::to_string(k));
            QVERIFY(document.commit("step"));
        }
        QCOMPARE(document.history().count(), MaskHistory::kLimit);
        while (document.undo()) {
        }
        QCOMPARE(document.snapshot().lessText, std::string("10"));
    }

    // What a shape's edit is called: the first difference that tells it, in this order.
    void shapeEditsAreNamed_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("text");
        const QString ellipse =
            QStringLiteral(R"({"pos":[1,1],"size":[4,4],"angle":0,"type":"EllipseROI","invert":false})");
        QTest::newRow("move") << ellipse << QString(ellipse).replace(QStringLiteral("[1,1]"), QStringLiteral("[2,3]"))
                              << "Move ellipse";
        QTest::newRow("invert and move") << ellipse
                                         << R"({"pos":[2,3],"size":[4,4],"angle":0,"type":"EllipseROI","invert":true})"
                                         << "Invert ellipse";
        QTest::newRow("turn") << ellipse << R"({"pos":[1,1],"size":[4,4],"angle":30,"type":"EllipseROI"})"
                              << "Turn ellipse";
        QTest::newRow("resize a circle") << R"({"pos":[1,1],"size":[4,4],"type":"CircleROI"})"
                                         << R"({"pos":[0,0],"size":[6,6],"type":"CircleROI"})"
                                         << "Resize circle";
        QTest::newRow("polygon moved") << R"({"points":[[0,0],[4,0],[0,4]],"type":"PolyLineROI"})"
                                       << R"({"points":[[1,2],[5,2],[1,6]],"type":"PolyLineROI"})"
                                       << "Move polygon";
        QTest::newRow("vertex dragged") << R"({"points":[[0,0],[4,0],[0,4]],"type":"PolyLineROI"})"
                                        << R"({"points":[[0,0],[5,0],[0,4]],"type":"PolyLineROI"})"
                                        << "Reshape polygon";
        QTest::newRow("vertex added") << R"({"points":[[0,0],[4,0],[0,4]],"type":"PolyLineROI"})"
                                      << R"({"points":[[0,0],[4,0],[4,4],[0,4]],"type":"PolyLineROI"})"
                                      << "Reshape polygon";
        QTest::newRow("ring bounds") << R"({"unit":"q","radial":[1,2],"type":"RingROI"})"
                                     << R"({"unit":"q","radial":[1,3],"type":"RingROI"})"
                                     << "Edit ring";
    }
    void shapeEditsAreNamed()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, text);
        MaskDocument document;
        QVERIFY(document.addShape(Json::parse(before.toStdString())));
        document.startHistory();
        QVERIFY(document.setShape(0, Json::parse(after.toStdString())));
        QCOMPARE(QString::fromStdString(document.shapeEdit(0)), text);
        QVERIFY(!document.setShape(0, Json{{"type", "EllipseROI"}})); // an unusable state changes nothing
        QVERIFY(!document.setShape(1, Json::parse(after.toStdString())));
        QCOMPARE(QString::fromStdString(document.shapeEdit(0)), text);
    }

    // Only the axes the rings use are computed: a ring in q needs no 2θ map.
    void ringsNeedTheirAxesOnly_data()
    {
        QTest::addColumn<QString>("shapes");
        QTest::addColumn<QString>("axes"); // raster::Axis values, in the order needed
        const QString ellipse = QStringLiteral(R"({"type":"EllipseROI","pos":[1,1],"size":[2,2]})");
        QTest::newRow("no ring") << QStringLiteral("[%1]").arg(ellipse) << "";
        QTest::newRow("ring in q") << R"([{"type":"RingROI","unit":"q","radial":[1,2]}])"
                                   << QString::number(int(raster::Axis::QnmInv));
        QTest::newRow("sector without radial range") << R"([{"type":"RingROI","unit":"a","radial":null,"chi":[0,90]}])"
                                                     << QString::number(int(raster::Axis::ChiDeg));
        QTest::newRow("arc in 2theta, a second ring of the same unit")
            << R"([{"type":"RingROI","unit":"t","radial":[1,2],"chi":[0,90]},
                   {"type":"RingROI","unit":"t","radial":[5,6],"invert":true}])"
            << QStringLiteral("%1 %2").arg(int(raster::Axis::TwoThetaDeg)).arg(int(raster::Axis::ChiDeg));
    }
    void ringsNeedTheirAxesOnly()
    {
        QFETCH(QString, shapes);
        QFETCH(QString, axes);
        MaskDocument document;
        for (const Json &state : Json::parse(shapes.toStdString()))
            QVERIFY(document.addShape(state));
        QStringList needed;
        for (raster::Axis axis : document.ringAxes())
            needed << QString::number(int(axis));
        QCOMPARE(needed.join(QLatin1Char(' ')), axes);
    }

    // The ring maps come from a job that any thread may run, for the geometry and frame the document holds
    // then; a job of a geometry since replaced makes no maps of the new one ready. The mask made once the job
    // ran is the one made computing the maps at once.
    void ringMapsComeFromAJobForTheCurrentGeometry()
    {
        const std::string near = "Detector: Detector\nPixelSize1: 0.001\nPixelSize2: 0.001\nDistance: 0.05\n"
                                 "Poni1: 0.02\nPoni2: 0.015\nWavelength: 1e-10\n";
        std::string far = near;
        far.replace(far.find("0.05"), 4, "0.08");
        MaskDocument document;
        QVERIFY(document.setFrame(frame(40, 30), "f.edf"));
        QVERIFY(document.addShape(Json::parse(R"({"type":"RingROI","unit":"t","radial":[10,20]})")));
        QVERIFY(!document.ringMaps() && !document.ringMapsJob()); // no geometry: nothing to compute
        QVERIFY(document.geometryProblem().empty());

        document.setGeometry(near, "near.poni");
        QVERIFY(!document.ringMaps());
        const std::function<void()> nearJob = document.ringMapsJob();
        QVERIFY(nearJob);
        document.setGeometry(far, "far.poni"); // while the near job waits for a thread
        nearJob();
        QVERIFY(!document.ringMaps());
        std::thread(document.ringMapsJob()).join();
        const raster::ScatteringMaps *maps = document.ringMaps();
        QVERIFY(maps && maps->computed(raster::Axis::TwoThetaDeg) && !maps->computed(raster::Axis::ChiDeg));
        QVERIFY(!document.ringMapsJob()); // nothing left to compute
        const auto mask = document.makeMask({}, maps);
        QVERIFY(mask);
        const auto masked = values(*mask);
        QVERIFY(std::count(masked.begin(), masked.end(), 1) > 0 && std::count(masked.begin(), masked.end(), 0) > 0);

        MaskDocument fresh;
        QVERIFY(fresh.setFrame(frame(40, 30), "f.edf"));
        QVERIFY(fresh.addShape(document.shapes()[0]));
        fresh.setGeometry(far, "far.poni");
        QCOMPARE(values(*fresh.makeMask({}, fresh.ringMapsNow())), masked);

        // A text that is no geometry: its reason, and no job.
        document.setGeometry("Distance: -1\n", "bad.poni");
        QVERIFY(!document.geometryProblem().empty());
        QVERIFY(!document.ringMaps() && !document.ringMapsJob());
    }

    // Frames, masks and geometry read from files: what cannot be read is a reason and changes nothing; a frame
    // is turned as the jobs' frames of its beamline and kind are, and ends any stack; a mask adds to the base
    // mask; a PONI file becomes the rings' geometry.
    void filesReadIntoTheDocument_data()
    {
        QTest::addColumn<QString>("action");
        // "2x3", "3x2" or "2x2x2": an NPY of that shape; "poni": a PONI file; "none": no file.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason"); // the start of the reason; empty: read
        const auto row = [](const char *name, const char *action, const char *file, const char *reason) {
            QTest::newRow(name) << QString::fromLatin1(action) << QString::fromLatin1(file)
                                << QString::fromLatin1(reason);
        };
        row("frame", "frame", "3x2", "");
        row("missing frame", "frame", "none", "cannot open");
        row("frame of three axes", "frame", "2x2x2", "the array has 3 dimensions");
        row("stack that is no stack", "stack", "2x3", "the address of a frame");
        row("frame of a stack without one", "stack frame", "none", "no stack is open");
        row("base mask", "base", "2x3", "");
        row("base mask of another shape", "base", "3x2", "the mask is 3 x 2 pixels");
        row("missing base mask", "base", "none", "cannot open");
        row("detector mask without a stack", "detector mask", "none", "the open frame has no");
        row("geometry", "geometry", "poni", "");
        row("missing geometry", "geometry", "none", "No such file");
        row("geometry that is no PONI", "geometry", "2x3", "PONI: ");
    }
    void filesReadIntoTheDocument()
    {
        QFETCH(QString, action);
        QFETCH(QString, file);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("input.npy")).toStdString();
        const std::string poni = "Detector: Detector\nPixelSize1: 0.001\nPixelSize2: 0.001\nDistance: 0.05\n"
                                 "Poni1: 0.02\nPoni2: 0.015\nWavelength: 1e-10\n";
        if (file == QLatin1String("poni")) {
            std::ofstream(path, std::ios::binary) << poni;
        } else if (file != QLatin1String("none")) {
            NdArray::Shape shape;
            for (const QString &extent : file.split(QLatin1Char('x')))
                shape.push_back(extent.toULong());
            NdArray array(DType::Float64, shape);
            std::fill_n(array.data<double>(), array.size(), 0.0);
            array.data<double>()[1] = 7;
            std::ofstream(path, std::ios::binary) << toNpy(array);
        }
        const Orientation waxs{"TARQ", "waxs"};
        MaskDocument document;
        QVERIFY(document.setFrame(frame(2, 3), "before.edf"));
        const MaskSnapshot before = document.snapshot();
        std::optional<std::string> error;
        if (action == QLatin1String("frame"))
            error = document.openFrame(path, "input.npy", waxs);
        else if (action == QLatin1String("stack"))
            error = document.openStack(path, waxs);
        else if (action == QLatin1String("stack frame"))
            error = document.showStackFrame(0, waxs);
        else if (action == QLatin1String("base"))
            error = document.addBaseFile(path, "input.npy", waxs);
        else if (action == QLatin1String("geometry"))
            error = document.openGeometry(path, "input.npy");
        else
            error = document.addDetectorMask(waxs);
        if (!reason.isEmpty()) {
            QVERIFY(error);
            QVERIFY2(QString::fromStdString(*error).startsWith(reason), error->c_str());
            QVERIFY(document.snapshot() == before);
            return;
        }
        QVERIFY2(!error, error ? error->c_str() : "");
        if (action == QLatin1String("frame")) {
            const auto read = framekit::openImage(path);
            QVERIFY(*document.frame() == beamfix::correctImage("TARQ", "waxs", *read.image->array));
            QCOMPARE(document.frameName(), std::string("input.npy"));
            QVERIFY(!document.stack());
        } else if (action == QLatin1String("geometry")) {
            QCOMPARE(document.poni(), poni);
            QCOMPARE(document.poniName(), std::string("input.npy"));
        } else {
            QCOMPARE(values(*document.base()), (std::vector<std::int8_t>{0, 1, 0, 0, 0, 0}));
            QCOMPARE(document.baseName(), std::string("input.npy"));
        }
    }

    void recordTakenIntoADocument()
    {
        MaskDocument saved;
        QVERIFY(saved.setFrame(frame(2, 2), "/d/frame.edf"));
        QVERIFY(!saved.addBase(int8Mask({1, 0, 0, 0}, 2, 2), "first.npy"));
        saved.applyOperation(raster::MaskOperation::Grow);
        saved.setGeometry("Distance: 0.1\n", "saved.poni");
        const Json circle = Json::parse(R"({"pos":[0,0],"size":[1,1],"angle":0.0,"type":"CircleROI","invert":true})");
        QVERIFY(saved.addShape(circle));
        raster::Thresholds thresholds;
        thresholds.more = 700;
        MaskRecord record = saved.record(int8Mask({1, 1, 0, 0}, 2, 2), thresholds);
        QVERIFY(record.roi == saved.shapes());
        record.roi.push_back(Json{{"type", "circle"}}); // no shape takes it
        QCOMPARE(record.operations, std::vector<std::string>{"grow"});
        QCOMPARE(record.less, std::nullopt);

        MaskDocument open;
        open.setLessText("12");
        open.setMoreText("34");
        QVERIFY(open.setFrame(frame(2, 2), "/d/other.edf"));
        QVERIFY(!open.addBase(int8Mask({0, 0, 0, 1}, 2, 2), "mine.npy"));
        open.applyOperation(raster::MaskOperation::Invert);
        const Json polygon = Json::parse(R"({"points":[[0,0],[1,0],[0,1]],"closed":true,"type":"PolyLineROI"})");
        QVERIFY(open.addShape(polygon));
        const MaskSnapshot before = open.snapshot();
        open.takeRecord(std::move(record), "/d/m.omsk", "m.omsk");
        QCOMPARE(open.frameName(), std::string("/d/m.omsk"));
        QCOMPARE(open.snapshot().lessText, std::string("12")); // a threshold of none leaves the field
        QCOMPARE(open.snapshot().moreText, std::string("700"));
        QCOMPARE(open.operations(),
                 (std::vector<raster::MaskOperation>{raster::MaskOperation::Invert, raster::MaskOperation::Grow}));
        QCOMPARE(values(*open.base()), (std::vector<std::int8_t>{1, 0, 0, 1}));
        QCOMPARE(open.baseName(), std::string("m.omsk"));
        QCOMPARE(open.poniName(), std::string("m.omsk"));
        // The record's shapes come after those in place, written as the items write them; the unknown one is
        // left out.
        Json expected = polygon;
        expected["invert"] = false;
        QVERIFY2(open.shapes() == Json::array({expected, circle}), open.shapes().dump().c_str());
        // A snapshot brings everything back; the arrays of the old one are still its own.
        QVERIFY(!(open.snapshot() == before));
        open.restore(before);
        QVERIFY(open.snapshot() == before);
        QCOMPARE(values(*open.base()), (std::vector<std::int8_t>{0, 0, 0, 1}));
        QCOMPARE(open.frameName(), std::string("/d/other.edf"));
    }
};

QTEST_MAIN(TestMaskDocument)
#include "tst_maskdocument.moc"
