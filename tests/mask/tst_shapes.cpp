// The editor's shapes: saved states, the invert action, the factory, and editing by handles, mouse and keys.
#include "ellipseroi.h"
#include "polylineroi.h"
#include "ringroi.h"

#include <cmath>

#include <QAction>
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace ombrix;
using namespace ombrix::mask;

namespace {

// A kind that matches none of the four tests falls through to the circle at the end, so a misspelt
// name in a data table gives a circle instead of a failure. The caller owns the returned shape.
std::unique_ptr<InvertibleROI> makeShape(const QByteArray &kind)
{
    // No position is given here, so the three points are image coordinates as they stand. Compare
    // the polygon built at (5, 5) further down, whose vertices are shifted by that position.
    if (kind == "polygon")
        return std::make_unique<PolyLineROI>(std::vector<QPointF>{{50, 40}, {-50, -60}, {-50, 140}}, true, std::nullopt,
                                             true);
    if (kind == "ellipse")
        return std::make_unique<EllipseROI>(QPointF(512.25, 256), QSizeF(100, 60.5), true);
    if (kind == "rectangle")
        return std::make_unique<RectROI>(QPointF(-3.5, 20), QSizeF(40, 12.25), true);
    // The chi range starts at 170 and ends at -170, so its first bound is larger than its second.
    // A save or restore that sorted the bounds would change the text the tests compare.
    if (kind == "ring")
        return std::make_unique<RingROI>(
            raster::Ring{raster::Axis::QAInv, raster::Range{0.5, 1.25}, raster::Range{170, -170}}, true);
    return std::make_unique<CircleROI>(QPointF(12, -7), QSizeF(100, 100), true);
}

// Gives the keys in the order the object iterates them. The expected lists are not alphabetical
// ("pos", "size", "angle"), so the comparison also relies on Json keeping the order of insertion.
QByteArrayList keysOf(const Json &state)
{
    QByteArrayList keys;
    for (const auto &[key, value] : state.items())
        keys << QByteArray::fromStdString(key);
    return keys;
}

// JSON compared as its text, which also compares the order of the members.
QByteArray text(const Json &value)
{
    // Number types count too: a double prints as "1.0" and an integer as "1", so expected values
    // have to be written with the decimal point where the shape saves doubles.
    return QByteArray::fromStdString(value.dump());
}

// Returns the entry only if the menu holds exactly one with that text, and null for none or for
// several. Callers that use the result at once would crash on a missing or doubled entry, while
// invertAction_addedOnceAndFollowsTheFlag checks for null first.
QAction *invertAction(InvertibleROI &shape)
{
    const auto actions = shape.getMenu()->actions();
    QAction *found = nullptr;
    for (QAction *action : actions)
        if (action->text() == QLatin1String("Invert mask ROI")) {
            if (found)
                return nullptr; // more than one
            found = action;
        }
    return found;
}

// Takes the middle of the box in the ellipse's own frame and maps it to the image, so the tests
// can compare the centre after a turn as well as after a resize.
QPointF centreOf(const raster::Ellipse &e)
{
    const raster::Point c = raster::toImage(e, {e.width / 2, e.height / 2});
    return {c.x, c.y};
}

// Returns the first handle of the kind, or null. The tests use the result without a check, so they
// ask only for kinds the shape is expected to have.
RoiHandle *handleOfKind(RoiItem *item, RoiHandle::Kind kind)
{
    for (RoiHandle *handle : item->handles())
        if (handle->kind() == kind)
            return handle;
    return nullptr;
}

// Plays a whole drag without a view: grab, one single move to the target, release. The target is
// an absolute position, not an offset from where the handle was.
void drag(RoiItem *item, RoiHandle *handle, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    item->beginHandleDrag(handle);
    item->dragHandle(handle, to, modifiers);
    item->endHandleDrag(handle);
}

// A move with the left button held, sent directly: QTest::mouseMove of Qt 5 moves the cursor instead.
void dragTo(QWidget *widget, QPoint pos)
{
    // A move event is caused by no button, so the first button argument is NoButton; the second
    // says which buttons are held, and that is what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// An absolute tolerance for values that come out of trigonometry, such as an angle of 90 that may
// be off in the last digits.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

} // namespace

class TestShapes : public QObject
{
    Q_OBJECT
private slots:
    // The table shared by the tests that run once per shape. Qt Test finds a test's data by its
    // name plus "_data", so each of them has a small function that forwards here, and this one,
    // having no test called "kinds", does not run by itself.
    void kinds_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArrayList>("geometryKeys");
        QTest::newRow("polygon") << QByteArray("polygon") << QByteArray("PolyLineROI")
                                 << QByteArrayList{"points", "closed"};
        QTest::newRow("ellipse") << QByteArray("ellipse") << QByteArray("EllipseROI")
                                 << QByteArrayList{"pos", "size", "angle"};
        QTest::newRow("circle") << QByteArray("circle") << QByteArray("CircleROI")
                                << QByteArrayList{"pos", "size", "angle"};
        QTest::newRow("rectangle") << QByteArray("rectangle") << QByteArray("RectROI")
                                   << QByteArrayList{"pos", "size", "angle"};
        QTest::newRow("ring") << QByteArray("ring") << QByteArray("RingROI") << QByteArrayList{"unit", "radial", "chi"};
    }

    void saveState_geometryThenTypeThenInvert_data() { kinds_data(); }
    void saveState_geometryThenTypeThenInvert()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, type);
        QFETCH(QByteArrayList, geometryKeys);
        auto shape = makeShape(kind);
        const Json state = shape->saveState();
        // The lists are compared position by position, so the test fails if "type" or "invert"
        // moves in front of the geometry as well as if a key is missing.
        QCOMPARE(keysOf(state), geometryKeys + QByteArrayList({"type", "invert"}));
        QCOMPARE(QByteArray::fromStdString(state["type"].get<std::string>()), type);
        QCOMPARE(text(state["invert"]), text(Json(false)));

        // Triggering a checkable action flips it and runs what is connected to it, as a click
        // would. The three checks after it follow the flag into the shape, into the saved state
        // and into the way the item is drawn.
        invertAction(*shape)->trigger(); // the user ticks the entry
        QVERIFY(shape->inverted());
        QCOMPARE(text(shape->saveState()["invert"]), text(Json(true)));
        QVERIFY(shape->item()->alternateStyle());
    }

    // A state restored on the factory's placeholder gives back the same shape, through the file's JSON text.
    void restoreOnPlaceholder_givesTheSameShape_data() { kinds_data(); }
    void restoreOnPlaceholder_givesTheSameShape()
    {
        QFETCH(QByteArray, kind);
        auto shape = makeShape(kind);
        // The ellipse is saved with the flag off and the other four kinds with it on, so both
        // values pass through the file text.
        shape->setInverted(kind != "ellipse");
        // A nonzero angle is set where the item is an EllipseItem, because a restore that dropped
        // the angle would go unnoticed at the default of 0.
        if (auto *ellipse = dynamic_cast<EllipseItem *>(shape->item())) {
            raster::Ellipse e = ellipse->ellipse();
            e.angle = 33.3;
            ellipse->setEllipse(e);
        }
        // Writing the state out and parsing it again makes the restore read numbers from text, as
        // it does for a state that comes from a file.
        const Json saved = Json::parse(shape->saveState().dump());
        // Restoring takes two steps: the factory picks the class from "type" and gives it stand-by
        // geometry, then setState fills in the real one.
        auto placeholder = InvertibleROI::getROIByState(saved);
        QVERIFY(placeholder);
        QCOMPARE(placeholder->type, shape->type);
        QVERIFY(placeholder->setState(saved));
        QCOMPARE(text(placeholder->saveState()), text(shape->saveState()));
        QCOMPARE(placeholder->inverted(), shape->inverted());
        // For the mask only the flag and the kind of geometry are compared here; the numbers
        // behind them were already compared through the saved text.
        const raster::Shape a = shape->maskShape(), b = placeholder->maskShape();
        QCOMPARE(a.inverted, b.inverted);
        QCOMPARE(a.geometry.index(), b.geometry.index());
    }

    // The states here hold nothing but a type, so whatever geometry comes out is the factory's own
    // default.
    void getROIByState_placeholders()
    {
        auto polygon = InvertibleROI::getROIByState(Json{{"type", "PolyLineROI"}});
        QVERIFY(dynamic_cast<PolyLineROI *>(polygon.get()));
        QCOMPARE(text(polygon->item()->saveState()["points"]),
                 text(Json::parse("[[1.0, 1.0], [0.0, 0.0], [0.0, 2.0]]")));
        QCOMPARE(text(polygon->item()->saveState()["closed"]), text(Json(true)));
        QVERIFY(polygon->item()->removable());

        auto ellipse = InvertibleROI::getROIByState(Json{{"type", "EllipseROI"}});
        // The second cast is needed to rule out a circle, which the first cast alone need not tell
        // from an ellipse.
        QVERIFY(dynamic_cast<EllipseROI *>(ellipse.get()) && !dynamic_cast<CircleROI *>(ellipse.get()));
        const Json placeholder = Json::parse(
            R"({"pos": [0.0, 0.0], "size": [1.0, 1.0], "angle": 0.0, "type": "EllipseROI", "invert": false})");
        QCOMPARE(text(ellipse->item()->saveState()), text(placeholder));

        auto circle = InvertibleROI::getROIByState(Json{{"type", "CircleROI"}});
        QVERIFY(dynamic_cast<CircleROI *>(circle.get()));
        QVERIFY(circle->item()->removable());
    }

    void getROIByState_withoutKnownType_givesNone_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::newRow("no type") << QByteArray(R"({"pos": [0, 0], "size": [1, 1]})");
        QTest::newRow("other name") << QByteArray(R"({"type": "SquareROI"})");
        QTest::newRow("case differs") << QByteArray(R"({"type": "circleroi"})");
        QTest::newRow("not text") << QByteArray(R"({"type": 3})");
        QTest::newRow("not an object") << QByteArray(R"([1, 2])");
    }
    void getROIByState_withoutKnownType_givesNone()
    {
        QFETCH(QByteArray, state);
        // The factory has to answer with null for each row, including the number as a type and the
        // array that has no members at all. An exception would fail the test too.
        QVERIFY(!InvertibleROI::getROIByState(Json::parse(state.toStdString())));
    }

    // States come from files: an unusable one is refused and leaves the shape as it was.
    void setState_refusesUnusableStates_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("state");
        QTest::newRow("no points") << QByteArray("polygon") << QByteArray(R"({"closed": true})");
        QTest::newRow("two points") << QByteArray("polygon") << QByteArray(R"({"points": [[0, 0], [1, 1]]})");
        // The bad point stands between two good ones, so a reader that stored points as it went
        // would leave a half-changed polygon behind.
        QTest::newRow("point of text") << QByteArray("polygon")
                                       << QByteArray(R"({"points": [[0, 0], [1, "a"], [2, 2]]})");
        QTest::newRow("point of three") << QByteArray("polygon")
                                        << QByteArray(R"({"points": [[0, 0], [1, 1, 1], [2, 2]]})");
        // The three points are usable, so only "closed" can cause the refusal: the number 1 does
        // not count as true.
        QTest::newRow("closed not boolean")
            << QByteArray("polygon") << QByteArray(R"({"points": [[0, 0], [1, 1], [2, 0]], "closed": 1})");
        QTest::newRow("no size") << QByteArray("ellipse") << QByteArray(R"({"pos": [0, 0]})");
        QTest::newRow("zero size") << QByteArray("ellipse") << QByteArray(R"({"pos": [0, 0], "size": [0, 4]})");
        QTest::newRow("angle of text") << QByteArray("circle")
                                       << QByteArray(R"({"pos": [0, 0], "size": [4, 4], "angle": "x"})");
        // Position and size are valid in this row. They must not be applied before "invert" has
        // been checked, or the comparison with the earlier state fails.
        QTest::newRow("invert not boolean")
            << QByteArray("circle") << QByteArray(R"({"pos": [0, 0], "size": [4, 4], "invert": 1})");
        QTest::newRow("not an object") << QByteArray("ellipse") << QByteArray(R"("pos")");
        QTest::newRow("ring without unit") << QByteArray("ring") << QByteArray(R"({"radial": [1, 2]})");
        QTest::newRow("ring of another unit")
            << QByteArray("ring") << QByteArray(R"({"unit": "chi", "radial": [1, 2]})");
        QTest::newRow("ring range of text") << QByteArray("ring") << QByteArray(R"({"unit": "q", "radial": [1, "2"]})");
        // Both ranges are null, which leaves the ring without bounds in either direction; at least
        // one range is required.
        QTest::newRow("ring without a range")
            << QByteArray("ring") << QByteArray(R"({"unit": "q", "radial": null, "chi": null})");
    }
    void setState_refusesUnusableStates()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, state);
        auto shape = makeShape(kind);
        const Json before = shape->saveState();
        QVERIFY(!shape->setState(Json::parse(state.toStdString())));
        QCOMPARE(text(shape->saveState()), text(before));
    }

    void invertAction_addedOnceAndFollowsTheFlag()
    {
        auto shape = makeShape("circle");
        // The flag is set before the menu is first asked for, so the entry has to pick up its tick
        // when it is built, not only on later changes.
        QVERIFY(shape->setState(Json::parse(R"({"pos": [1, 2], "size": [5, 5], "angle": 0, "invert": true})")));
        QMenu *menu = shape->getMenu();
        QCOMPARE(shape->getMenu(), menu);
        shape->getMenu();
        QAction *action = invertAction(*shape); // null when added twice
        QVERIFY(action);
        QVERIFY(action->isCheckable());
        QVERIFY(action->isChecked());
        // The order of the entries is relied on elsewhere: other tests take the first action as
        // the removal and the last one as the invert entry.
        QCOMPARE(menu->actions().constLast(), action);
        QCOMPARE(menu->actions().constFirst()->text(), QStringLiteral("Remove ROI"));

        // This state has no "angle" and is still accepted. The menu exists by now, so the entry
        // must follow a change made from outside it.
        QVERIFY(shape->setState(Json::parse(R"({"pos": [1, 2], "size": [5, 5], "invert": false})")));
        QVERIFY(!action->isChecked());
        action->trigger();
        QVERIFY(shape->inverted());
    }

    void removeEntry_asksForRemovalAfterTheMenu()
    {
        auto shape = makeShape("polygon");
        QSignalSpy removal(shape->item(), &RoiItem::sigRemoveRequested);
        shape->getMenu()->actions().constFirst()->trigger();
        QCOMPARE(removal.count(), 0); // never while the menu is still open
        // The request is delivered through the event loop, so the test waits for it. Checking at
        // once, as on the line before, finds nothing.
        QTRY_COMPARE(removal.count(), 1);
        QCOMPARE(removal.at(0).at(0).value<RoiItem *>(), shape->item());
    }

    void circle_keepsItsRatioAndCentre_data()
    {
        QTest::addColumn<QPointF>("pointer");
        QTest::newRow("along the diagonal") << QPointF(120, 120);
        QTest::newRow("off the diagonal") << QPointF(150, 70);
        // The centre is (50, 50) and the handle starts near (85, 85), so this pointer lies on the
        // opposite side. The size must stop at the minimum instead of turning negative.
        QTest::newRow("past the centre") << QPointF(0, 0);
    }
    void circle_keepsItsRatioAndCentre()
    {
        QFETCH(QPointF, pointer);
        CircleROI circle(QPointF(0, 0), QSizeF(100, 100), true);
        QVERIFY(circle.aspectLocked());
        RoiHandle *handle = handleOfKind(&circle, RoiHandle::Kind::Scale);
        QCOMPARE(circle.handles().size(), std::size_t(1));
        // Handle positions are fractions of the box. The point on the rim at 45 degrees is 0.5 +
        // 0.5 * cos(45°) = 0.85355, which for a size of 100 gives the 85.355 compared next.
        QCOMPARE(handle->position, QPointF(0.8535533905932737, 0.8535533905932737));
        QCOMPARE(handle->pos(), QPointF(85.35533905932737, 85.35533905932737));
        drag(&circle, handle, pointer);
        QCOMPARE(circle.ellipse().width, circle.ellipse().height);
        QVERIFY(circle.ellipse().width >= EllipseItem::kMinSize);
        QCOMPARE(centreOf(circle.ellipse()), QPointF(50, 50));
    }

    void ellipse_turnsAndScalesAboutItsCentre()
    {
        EllipseROI ellipse(QPointF(0, 0), QSizeF(100, 40), true);
        RoiHandle *turn = handleOfKind(&ellipse, RoiHandle::Kind::Rotate);
        QCOMPARE(turn->pos(), QPointF(100, 20));
        drag(&ellipse, turn, QPointF(50, 90)); // straight below the centre: a quarter turn
        QVERIFY(near(ellipse.ellipse().angle, 90));
        QCOMPARE(centreOf(ellipse.ellipse()), QPointF(50, 20));
        QCOMPARE(ellipse.ellipse().width, 100.0);

        // From the centre (50, 20) the pointer is at (27, 29), and atan2(29, 27) is about 47.05
        // degrees. Shift rounds that to 45.
        drag(&ellipse, turn, QPointF(77, 49), Qt::ShiftModifier); // 47 degrees, snapped to a whole step
        QVERIFY(near(ellipse.ellipse().angle, 45));

        EllipseROI free(QPointF(0, 0), QSizeF(100, 40), true);
        RoiHandle *scale = handleOfKind(&free, RoiHandle::Kind::Scale);
        const QPointF rim = scale->pos();
        // Measured from the centre, the target doubles the x distance of the handle and keeps its
        // y distance, since the last term takes one of the two y shares away. Hence 100 becomes
        // 200 and 40 stays.
        drag(&free, scale, QPointF(50, 20) + 2 * (rim - QPointF(50, 20)) + QPointF(0, -(rim.y() - 20)));
        QVERIFY(near(free.ellipse().width, 200));
        QVERIFY(near(free.ellipse().height, 40));
        QCOMPARE(centreOf(free.ellipse()), QPointF(50, 20));
    }

    void mouseAndKeys_editInAView()
    {
        // The view is larger than the scene and is not scaled, so the whole scene is visible and
        // the points used below can be reached by the mouse.
        QGraphicsScene scene(0, 0, 200, 200);
        QGraphicsView view(&scene);
        view.setSceneRect(0, 0, 200, 200);
        view.resize(240, 240);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Created with new because addItem hands it to the scene, which deletes it. The same goes
        // for the circle added later.
        auto *polygon = new PolyLineROI({{100, 100}, {40, 40}, {40, 160}}, true, std::nullopt, true);
        scene.addItem(polygon);
        QSignalSpy finished(polygon, &RoiItem::sigRegionChangeFinished);

        // Drag the body by (20, 10) scene units.
        const QPoint inside = view.mapFromScene(QPointF(60, 100));
        // At x = 60 the triangle spans y from 60 to 140, so the press lands in the body and clear
        // of the vertices, which would start a handle drag instead.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, inside);
        QCOMPARE(polygon->action(), RoiItem::Action::Moving);
        dragTo(view.viewport(), view.mapFromScene(QPointF(80, 110)));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(QPointF(80, 110)));
        QCOMPARE(polygon->action(), RoiItem::Action::NoAction);
        QCOMPARE(finished.count(), 1);
        // This is a reference to the polygon's own vertices, so the later checks through v see
        // each new edit.
        const auto &v = polygon->polygon().vertices;
        QCOMPARE(QPointF(v[1].x, v[1].y), QPointF(60, 50));

        // Drag one vertex with its handle.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(QPointF(120, 110)));
        // The press was at (120, 110), where vertex 0 stands after the body drag: (100, 100) plus
        // (20, 10).
        QCOMPARE(polygon->action(), RoiItem::Action::DraggingHandle);
        dragTo(view.viewport(), view.mapFromScene(QPointF(150, 120)));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(QPointF(150, 120)));
        QCOMPARE(QPointF(v[0].x, v[0].y), QPointF(150, 120));
        QCOMPARE(QPointF(v[1].x, v[1].y), QPointF(60, 50));

        // The selected shape moves with the arrow keys and asks for removal with Delete.
        QVERIFY(polygon->hasFocus());
        QTest::keyClick(view.viewport(), Qt::Key_Left);
        QTest::keyClick(view.viewport(), Qt::Key_Down, Qt::ShiftModifier);
        // Starting at (60, 50), Left moves by 1 to x = 59 and Shift with Down moves by 10 to y =
        // 60.
        QCOMPARE(QPointF(v[1].x, v[1].y), QPointF(59, 60));
        QSignalSpy removal(polygon, &RoiItem::sigRemoveRequested);
        QTest::keyClick(view.viewport(), Qt::Key_Delete);
        // The shape only asks to be removed. Nobody answers here, so the polygon stays in the
        // scene and is used again below.
        QTRY_COMPARE(removal.count(), 1);

        // Without a mouse: Tab and Shift+Tab go from shape to shape.
        auto *circle = new CircleROI(QPointF(150, 20), QSizeF(30, 30), true);
        scene.addItem(circle);
        polygon->setFocus();
        QTest::keyClick(view.viewport(), Qt::Key_Tab);
        QVERIFY(circle->hasFocus() && circle->isSelected() && !polygon->isSelected());
        // Qt reports Shift+Tab as the key Backtab, with Shift still held.
        QTest::keyClick(view.viewport(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(polygon->hasFocus() && polygon->isSelected());
    }

    void polygonVertices_addedOnEdgesAndKeptAtThree()
    {
        PolyLineROI polygon({{0, 0}, {10, 0}, {10, 10}}, true, QPointF(5, 5), true);
        QCOMPARE(polygon.polygon().vertices.front().x, 5.0); // vertices given relative to the position
        QVERIFY(!polygon.removeVertex(0));
        // Index 3 appends after the last vertex, on the edge that closes the polygon. The point is
        // in image coordinates and is not shifted by (5, 5), as the handle's position shows.
        polygon.insertVertex(3, {5, 15});
        QCOMPARE(polygon.handles().size(), std::size_t(4));
        QCOMPARE(polygon.handles().back()->pos(), QPointF(5, 15));
        QVERIFY(polygon.removeVertex(1));
        QCOMPARE(text(polygon.saveState()["points"]), text(Json::parse("[[5.0, 5.0], [15.0, 15.0], [5.0, 15.0]]")));
        // Removing a vertex renumbers those behind it: the handle that had index 3 must now say 2,
        // or dragging it would address a vertex that is gone.
        QCOMPARE(polygon.handles()[2]->index, 2);
    }

    void getArrayRegion_ofA4x4Ellipse_keepsTwelveSamples()
    {
        QGraphicsScene scene;
        QGraphicsRectItem imageItem(0, 0, 10, 10);
        imageItem.setPos(2, 0); // the image drawn two units to the right
        scene.addItem(&imageItem);
        EllipseROI ellipse(QPointF(4, 3), QSizeF(4, 4), true);
        NdArray image(DType::Float64, {10, 10});
        std::fill(image.data<double>(), image.data<double>() + image.size(), 5.0);
        // The first index runs along x. With the image shifted by 2, the ellipse covers x from 2
        // to 6 and y from 3 to 7 in pixels, so pixel (2, 4) lies inside it.
        image.data<double>()[2 * 10 + 4] = 0;
        const auto region = ellipse.getArrayRegion(image, &imageItem);
        QVERIFY(region);
        QCOMPARE(region->values.shape(), (NdArray::Shape{4, 4}));
        // Twelve is what cell centres give: a corner cell is at (1.5, 1.5) from the centre,
        // squared distance 4.5 against a squared radius of 4, so the four corners drop out of
        // sixteen.
        int kept = 0;
        for (std::size_t k = 0; k < 16; ++k)
            kept += region->values.valueAt(k) != 0;
        QCOMPARE(kept, 11); // twelve inside, one of them over the pixel of value 0
        QCOMPARE(region->first.valueAt(0), 2.0);
        // The scene owns the items in it, while this one lives on the stack, so it is taken out
        // again.
        scene.removeItem(&imageItem);

        // A box only 0.3 high yields no region at all, which callers have to tell apart from an
        // array of zeros.
        EllipseROI flat(QPointF(4, 3), QSizeF(4, 0.3), true);
        QVERIFY(!flat.getArrayRegion(image, &imageItem));
    }
};

QTEST_MAIN(TestShapes)
#include "tst_shapes.moc"
