// The mask document without a window: saved shape states read as the shapes' items read them, threshold
// texts read as whole numbers, the base mask added only under a frame of its shape and dropped with a frame of
// another, the mask made from the shapes' states, and a mask file's record taken into a document that already
// holds thresholds, operations and a base mask.
#include "maskdocument.h"
#include "shapestate.h"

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
        document.setShapes(Json::parse(R"([{"type":"RectROI","pos":[0,0],"size":[1,3]},
                                            {"type":"EllipseROI","pos":[0,0],"size":[0,3]}])"));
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

    void recordTakenIntoADocument()
    {
        MaskDocument saved;
        QVERIFY(saved.setFrame(frame(2, 2), "/d/frame.edf"));
        QVERIFY(!saved.addBase(int8Mask({1, 0, 0, 0}, 2, 2), "first.npy"));
        saved.applyOperation(raster::MaskOperation::Grow);
        saved.setGeometry("Distance: 0.1\n", "saved.poni");
        saved.setShapes(Json::array({Json{{"type", "circle"}}}));
        raster::Thresholds thresholds;
        thresholds.more = 700;
        MaskRecord record = saved.record(int8Mask({1, 1, 0, 0}, 2, 2), thresholds);
        QVERIFY(record.roi == saved.shapes());
        QCOMPARE(record.operations, std::vector<std::string>{"grow"});
        QCOMPARE(record.less, std::nullopt);

        MaskDocument open;
        open.setLessText("12");
        open.setMoreText("34");
        QVERIFY(open.setFrame(frame(2, 2), "/d/other.edf"));
        QVERIFY(!open.addBase(int8Mask({0, 0, 0, 1}, 2, 2), "mine.npy"));
        open.applyOperation(raster::MaskOperation::Invert);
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
        QVERIFY(open.shapes().empty()); // the window adds the record's shapes as items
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
