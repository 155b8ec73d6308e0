// The image view: orientation, levels, colour maps, zoom and pan, readout, export, and the relay.
#include "colormap.h"
#include "imageitem.h"
#include "imageview.h"
#include "prompts.h"
#include "ratelimitedrelay.h"
#include "slotwarnings.h"
#include "tools.h"
#include "zoompanview.h"

#include <limits>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace ombrix;
using namespace ombrix::kit;

namespace {

NdArray ramp(std::size_t rows, std::size_t cols, double scale = 1)
{
    std::vector<double> values(rows * cols);
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = double(k) * scale;
    return NdArray::fromValues<double>({rows, cols}, values).astype(DType::Int32);
}

// The scene drawn at one device pixel per image pixel.
QImage render(QGraphicsScene *scene, const QRectF &rect)
{
    QImage out(rect.size().toSize(), QImage::Format_RGB32);
    out.fill(Qt::red);
    QPainter painter(&out);
    scene->render(&painter, QRectF(QPointF(0, 0), rect.size()), rect);
    return out;
}

void wheel(QWidget *viewport, const QPoint &pos, int delta)
{
    QWheelEvent event(QPointF(pos), QPointF(viewport->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &event);
}

// A drag step sent as the event itself: Qt 5's QTest::mouseMove moves the cursor instead, which the
// offscreen platform does not turn into an event.
void dragTo(QWidget *viewport, const QPoint &pos)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
}

} // namespace

class TestImageView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { test::failOnUnmatchedSlots(); }

    void firstAxisRunsAlongTheHorizontal()
    {
        // Shape (3, 2): only element (2, 0) is bright, so it must appear at x = 2, y = 0.
        NdArray image(DType::UInt16, {3, 2});
        image.data<std::uint16_t>()[2 * 2 + 0] = 1000;
        ImageView view;
        view.setAutoLevelsEnabled(false);
        view.setLevels({0, 1000});
        QVERIFY(view.setImage(image));
        QCOMPARE(view.imageItem()->boundingRect(), QRectF(0, 0, 3, 2));
        const QImage shown = render(view.scene(), QRectF(0, 0, 3, 2));
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 2; ++y)
                QCOMPARE(shown.pixel(x, y), (x == 2 && y == 0) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        QCOMPARE(view.imageItem()->valueAt({2.5, 0.9}), std::optional<double>(1000));
        QCOMPARE(view.imageItem()->valueAt({3.0, 0.5}), std::nullopt);
    }

    void colourMapChangesTheDrawnColours()
    {
        ImageView view;
        view.setImage(ramp(1, 1));
        view.setLevels({0, 1}); // the only value, 0, is black
        view.setColorMap(ColorMap::Viridis);
        QCOMPARE(render(view.scene(), QRectF(0, 0, 1, 1)).pixel(0, 0), colorTable(ColorMap::Viridis).front());
        QCOMPARE(view.findChild<QComboBox *>(QStringLiteral("colorMapCombo"))->currentText(),
                 QStringLiteral("Viridis"));
    }

    void setImage_rejectsWhatIsNotAnImage()
    {
        ImageView view;
        QVERIFY(view.setImage(ramp(4, 4)));
        QVERIFY(!view.setImage(NdArray(DType::Int32, {5})));
        QVERIFY(!view.hasImage());
        QVERIFY(!view.setImage(NdArray(DType::Int32, {0, 5})));
        QVERIFY(view.imageItem()->boundingRect().isEmpty());
    }

    void autoLevels_onByDefault_offAfterLevelsByHand()
    {
        ImageView view;
        const NdArray first = ramp(8, 8);
        view.setImage(first);
        const auto [black, white] = autoLevels(first);
        QCOMPARE(view.levels(), (Levels{black, white}));

        // The user types levels: automatic levels go off and the next image keeps them.
        QSignalSpy edited(&view, &ImageView::levelsEditedByUser);
        auto *whiteEdit = view.findChild<QLineEdit *>(QStringLiteral("levelWhiteEdit"));
        whiteEdit->setText(QStringLiteral("20"));
        emit whiteEdit->editingFinished();
        QCOMPARE(edited.size(), 1);
        QVERIFY(!view.autoLevelsEnabled());
        view.setImage(ramp(8, 8, 10));
        QCOMPARE(view.levels(), (Levels{black, 20}));

        // Finishing a field without changing it is no edit.
        emit whiteEdit->editingFinished();
        QCOMPARE(edited.size(), 1);

        // Switching it back on applies it to the image shown, and the menu follows the button.
        view.findChild<QToolButton *>(QStringLiteral("autoLevelsButton"))->click();
        const auto [black2, white2] = autoLevels(ramp(8, 8, 10));
        QCOMPARE(view.levels(), (Levels{black2, white2}));
        QVERIFY(view.contextMenu()->findChild<QAction *>(QStringLiteral("autoLevelsAction"))->isChecked());
    }

    void levelFieldKeepsWhatIsBeingTyped()
    {
        ImageView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setImage(ramp(8, 8));
        auto *whiteEdit = view.findChild<QLineEdit *>(QStringLiteral("levelWhiteEdit"));
        whiteEdit->setFocus();
        whiteEdit->selectAll();
        QTest::keyClicks(whiteEdit, QStringLiteral("30"));
        view.setImage(ramp(8, 8, 10)); // a new frame while the user types
        QCOMPARE(whiteEdit->text(), QStringLiteral("30"));
        QTest::keyClicks(whiteEdit, QStringLiteral("0"));
        QTest::keyClick(whiteEdit, Qt::Key_Return);
        QCOMPARE(view.levels().white, 300.0);
        QVERIFY(!view.autoLevelsEnabled());
        // A field left alone follows the levels again.
        view.setLevels({1, 2});
        QCOMPARE(whiteEdit->text(), QStringLiteral("2"));
    }

    // Dead pixels and detector gaps of float frames hold NaN: they take no part in the levels and are drawn
    // in the no-value colour, whatever the levels and colour map; the next image without NaN has none.
    void nanPixels_noValueColourAndNoPartInTheLevels()
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const NdArray withNaN = NdArray::fromValues<double>({2, 2}, std::vector<double>{nan, 0, 10, 20});
        ImageView view;
        QVERIFY(view.setImage(withNaN.astype(DType::Float32)));
        const auto [black, white] = autoLevels(NdArray::fromValues<double>({3}, std::vector<double>{0, 10, 20}));
        QCOMPARE(view.levels(), (Levels{black, white}));
        for (const ColorMap map : kColorMaps) {
            view.setColorMap(map);
            const QImage shown = render(view.scene(), QRectF(0, 0, 2, 2));
            QCOMPARE(shown.pixel(0, 0), kNoValueColor);
            QCOMPARE(shown.pixel(1, 0), colorTable(map)[int(256 * (10 - black) / (white - black))]);
        }
        QVERIFY(view.setImage(NdArray::fromValues<double>({2, 2}, std::vector<double>{0, 0, 10, 20})));
        const Levels now = view.levels();
        QCOMPARE(render(view.scene(), QRectF(0, 0, 2, 2)).pixel(0, 0),
                 colorTable(view.colorMap())[int(256 * (0 - now.black) / (now.white - now.black))]);
    }

    void viewRange_isTheRangeAskedForWidenedToTheAspect()
    {
        ImageView view;
        view.view()->setFixedSize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setViewRange(QRectF(0, 0, 1024, 512));
        QCOMPARE(view.viewRange(), QRectF(0, 0, 1024, 512));
        // A square range in a 2:1 view widens horizontally about its centre.
        view.setViewRange(QRectF(300, 0, 100, 100));
        QCOMPARE(view.viewRange(), QRectF(250, 0, 200, 100));
        // What is drawn is what viewRange says.
        const QPointF topLeft = view.view()->toScene(QPointF(0, 0));
        QVERIFY(qAbs(topLeft.x() - 250) < 1e-9 && qAbs(topLeft.y()) < 1e-9);
    }

    void newImagesKeepTheUsersZoomUntilReset()
    {
        ImageView view;
        view.view()->setFixedSize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setImage(ramp(100, 100));
        QCOMPARE(view.viewRange(), QRectF(0, 0, 100, 100));

        // The wheel zooms about the cursor: the scene point under it stays put.
        QWidget *port = view.view()->viewport();
        const QPoint cursor(60, 90);
        const QPointF before = view.view()->toScene(cursor);
        wheel(port, cursor, 240);
        QVERIFY(view.viewRange().width() < 100);
        const QPointF after = view.view()->toScene(cursor);
        QVERIFY(qAbs(after.x() - before.x()) < 1e-9 && qAbs(after.y() - before.y()) < 1e-9);

        const QRectF zoomed = view.viewRange();
        view.setImage(ramp(200, 50));
        QCOMPARE(view.viewRange(), zoomed);

        // A double-click on the image fits the view to it, and the view follows new images again.
        QTest::mouseDClick(port, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
        QCOMPARE(view.viewRange(), QRectF(0, -75, 200, 200)); // a 200 x 50 image centred in a square view
        view.setImage(ramp(30, 30));
        QCOMPARE(view.viewRange(), QRectF(0, 0, 30, 30));
    }

    void dragPansTheView_butMovesAnItemUnderTheCursor()
    {
        ImageView view;
        view.view()->setFixedSize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setImage(ramp(100, 100)); // 2 pixels per unit
        QWidget *port = view.view()->viewport();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        dragTo(port, QPoint(120, 90));
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, QPoint(120, 90));
        QCOMPARE(view.viewRange(), QRectF(-10, 5, 100, 100));
        QVERIFY(!view.followsImage());

        auto *shape = view.scene()->addRect(QRectF(0, 0, 20, 20));
        shape->setFlag(QGraphicsItem::ItemIsMovable);
        const QRectF range = view.viewRange();
        const QPoint onShape = view.view()->mapFromScene(QPointF(10, 10));
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, onShape);
        dragTo(port, onShape + QPoint(20, 0));
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, onShape + QPoint(20, 0));
        QCOMPARE(view.viewRange(), range);
        QVERIFY(shape->pos().x() > 5);
    }

    void readoutShowsThePixelUnderTheCursor()
    {
        ImageView view;
        view.view()->setFixedSize(100, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setImage(ramp(10, 10)); // value of (i, j) is 10 i + j
        const QPoint pos = view.view()->mapFromScene(QPointF(3.5, 7.5));
        QTest::mouseMove(view.view()->viewport(), pos);
        QTRY_COMPARE(view.findChild<QLabel *>(QStringLiteral("readoutLabel"))->text(),
                     QStringLiteral("x = 3, y = 7, value = 37"));
        // What the geometry says of the pixel follows the value, given row and column.
        view.setReadoutExtra(
            [](std::size_t row, std::size_t col) { return QStringLiteral("r%1 c%2").arg(row).arg(col); });
        QTest::mouseMove(view.view()->viewport(), pos + QPoint(0, 1));
        QTRY_COMPARE(view.findChild<QLabel *>(QStringLiteral("readoutLabel"))->text(),
                     QStringLiteral("x = 3, y = 7, value = 37, r3 c7"));
    }

    void logScaleColoursByDecades()
    {
        ImageView view;
        // 1, 10, 100, 1000 and a value at 0 and below.
        view.setImage(NdArray::fromValues<double>({1, 6}, std::vector<double>{1, 10, 100, 1000, 0, -5}));
        view.setLevels({1, 1000});
        auto *logButton = view.findChild<QToolButton *>(QStringLiteral("logScaleButton"));
        QCOMPARE(logButton->accessibleName(), QStringLiteral("Logarithmic intensity"));
        logButton->click();
        QVERIFY(view.logScale());
        const QImage &display = view.imageItem()->displayImage();
        const auto index = [&](int j) { return int(display.constScanLine(0)[j]); };
        QCOMPARE(index(0), 0);
        QCOMPARE(index(1), 85); // a third of the way in decades
        QCOMPARE(index(2), 170);
        QCOMPARE(index(3), 255);
        QCOMPARE(index(4), 0);
        QCOMPARE(index(5), 0);
        logButton->click();
        QCOMPARE(index(1), 2); // linear again: 9 / 999 of the way
    }

    void maskOverlayDrawsMaskedPixelsAndToggles()
    {
        ImageView view;
        view.setImage(ramp(2, 2));
        auto *button = view.findChild<QToolButton *>(QStringLiteral("maskOverlayButton"));
        QVERIFY(!button->isEnabled()); // nothing to show yet
        view.setMaskOverlay(NdArray::fromValues<double>({2, 2}, std::vector<double>{1, 0, 0, 0}));
        QVERIFY(button->isEnabled() && view.maskOverlayShown());
        view.setLevels({100, 200}); // the image all black under the mask's red
        const QImage drawn = render(view.scene(), QRectF(0, 0, 2, 2));
        QVERIFY(qRed(drawn.pixel(0, 0)) > 50);
        QCOMPARE(qRed(drawn.pixel(1, 0)), 0);
        button->click();
        QVERIFY(!view.maskOverlayShown());
        QCOMPARE(qRed(render(view.scene(), QRectF(0, 0, 2, 2)).pixel(0, 0)), 0);
        view.setMaskOverlay(NdArray());
        QVERIFY(!button->isEnabled());
    }

    void exportView_writesAPngOrNothingWhenCancelled()
    {
        QTemporaryDir dir;
        QString answer = dir.filePath(QStringLiteral("view"));
        prompts::ScopedHooks hooks({nullptr, [&](prompts::FileDialog, const QString &, const QString &,
                                                 const QString &) { return QStringList{answer}; }});
        ImageView view;
        view.resize(120, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setImage(ramp(10, 10));
        QVERIFY(view.exportView());
        QVERIFY(!QImage(answer + QStringLiteral(".png")).isNull());
        answer.clear();
        QVERIFY(!view.exportView());
    }

    void relayPassesTheFirstAndTheLastOfABurst()
    {
        RateLimitedRelay relay(60);
        QCOMPARE(relay.intervalMs(), 17); // at most 60 a second
        QSignalSpy relayed(&relay, &RateLimitedRelay::relayed);
        for (int k = 0; k < 100; ++k)
            relay.push(QPointF(k, 0));
        QCOMPARE(relayed.size(), 1);
        QCOMPARE(relayed.at(0).at(0).toPointF(), QPointF(0, 0));
        QTRY_COMPARE(relayed.size(), 2);
        QCOMPARE(relayed.at(1).at(0).toPointF(), QPointF(99, 0));
        QTest::qWait(3 * relay.intervalMs());
        QCOMPARE(relayed.size(), 2);
    }
};

QTEST_MAIN(TestImageView)
#include "tst_imageview.moc"
