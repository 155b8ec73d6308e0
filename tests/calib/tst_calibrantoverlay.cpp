// The calibrant rings over an image view: every point drawn lies on a ring of the calibrant for the geometry given
// (x along the rows, pixel centres at half-integers, as the view draws frames), chosen from the view's menu, gone
// without a calibrant or without a wavelength.
#include "calibrantoverlay.h"
#include "calibrate.h"
#include "geometry.h"
#include "imageview.h"

#include <cmath>

#include <QGraphicsPathItem>
#include <QMenu>
#include <QTest>

using namespace ombrix;

namespace {

const char kPoni[] = "poni_version: 2\nDetector: Pilatus300k\nDetector_config: {}\nDistance: 0.1\nPoni1: 0.05\n"
                     "Poni2: 0.04\nRot1: 0.05\nRot2: -0.03\nRot3: 0\nWavelength: 8e-11\n";

} // namespace

class TestCalibrantOverlay : public QObject
{
    Q_OBJECT

private slots:
    void ringsLieOnTheCalibrantsTwoTheta()
    {
        kit::ImageView view;
        view.setImage(NdArray(DType::Float32, {619, 487}));
        std::string poni = kPoni;
        calib::CalibrantOverlay overlay(&view, [&] { return poni; });
        QVERIFY(overlay.item()->path().isEmpty());

        QAction *lab6 = nullptr;
        for (QAction *menu : view.contextMenu()->actions())
            if (menu->menu() && menu->text() == QStringLiteral("Calibrant rings"))
                for (QAction *action : menu->menu()->actions())
                    if (action->text() == QStringLiteral("LaB6"))
                        lab6 = action;
        QVERIFY(lab6);
        lab6->trigger();
        QCOMPARE(overlay.calibrant(), QStringLiteral("LaB6"));
        const QPainterPath path = overlay.item()->path();
        QVERIFY(path.elementCount() > 1000);

        const integrate::Geometry g = std::get<integrate::Geometry>(integrate::parsePoni(kPoni));
        const integrate::Orientation orientation(g);
        const std::vector<double> rings =
            calib::ringTwoThetas(std::get<calib::Calibrant>(calib::namedCalibrant("LaB6", 0.4)), g.wavelength);
        for (int i = 0; i < path.elementCount(); i += 97) {
            const QPointF at = path.elementAt(i);
            const double tth = integrate::Orientation::twoTheta(
                orientation.lab(at.x() * g.detector.pixel1, at.y() * g.detector.pixel2));
            double nearest = HUGE_VAL;
            for (double t : rings)
                nearest = std::min(nearest, std::fabs(t - tth));
            QVERIFY2(nearest < 1e-9, qPrintable(QString::number(nearest)));
        }

        poni = "poni_version: 2\nDetector: Pilatus300k\nDetector_config: {}\nDistance: 0.1\n"; // no wavelength
        overlay.refresh();
        QVERIFY(overlay.item()->path().isEmpty());
        poni = kPoni;
        overlay.setCalibrant(QString());
        QVERIFY(overlay.item()->path().isEmpty());
    }
};

QTEST_MAIN(TestCalibrantOverlay)
#include "tst_calibrantoverlay.moc"
