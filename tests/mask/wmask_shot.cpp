// wmask-shot <png>: renders the mask editor as a user sees it after building a mask on a frame, for the
// picture in docs/ (run under xvfb-run). The frame is synthetic (rings, module gaps, a beam stop and a
// parasitic streak); it is written as a file and opened through the editor's own Open button. One
// diffraction ring is masked by its q range in a geometry that puts the beam at the rings' centre; the
// undo history beside the image lists the steps.
#include "ellipseroi.h"
#include "imageview.h"
#include "npy.h"
#include "polylineroi.h"
#include "prompts.h"
#include "wmask.h"
#include "zoompanview.h"

#include <cmath>
#include <cstdio>
#include <random>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using namespace ombrix::mask;

namespace {

constexpr double kCentreX = 560, kCentreY = 470;

// Pilatus-1M-sized: 1043 pixels along the first (horizontal) axis, 981 along the second.
NdArray detectorFrame()
{
    const std::size_t rows = 1043, cols = 981;
    NdArray image(DType::Int32, {rows, cols});
    std::int32_t *v = image.data<std::int32_t>();
    std::mt19937 random(3);
    const double rings[] = {118, 205, 236, 334, 393, 410};
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const double x = double(i) + 0.5 - kCentreX, y = double(j) + 0.5 - kCentreY;
            const double r = std::hypot(x, y);
            double mean = 30 + 900 * std::exp(-r / 70);
            for (double ring : rings)
                mean += 160 * std::exp(-0.5 * std::pow((r - ring) / 2.2, 2));
            // A streak of parasitic scattering from a slit edge.
            const double along = 0.866 * (x - 180) + 0.5 * (y + 240), across = -0.5 * (x - 180) + 0.866 * (y + 240);
            if (std::abs(along) < 70)
                mean += 2500 * std::exp(-0.5 * std::pow(across / 4, 2));
            const bool gap = i % 494 >= 487 || j % 212 >= 195;
            const bool stop = r < 22 || (std::abs(x) < 6 && y > 0);
            v[i * cols + j] = gap ? -1 : std::poisson_distribution<std::int32_t>(stop ? 1.0 : mean)(random);
        }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wmask-shot <png>\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString framePath = dir.filePath(QStringLiteral("synthetic_saxs_00042.npy"));
    const std::string bytes = toNpy(detectorFrame());
    QFile file(framePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return 1;
    file.close();

    WMask editor(QStringLiteral("saxs"));
    editor.resize(1400, 800);
    editor.show();
    {
        prompts::ScopedHooks answer(prompts::Hooks{nullptr, [&](prompts::FileDialog, const QString &, const QString &,
                                                                const QString &) { return QStringList{framePath}; }});
        editor.findChild<QPushButton *>(QStringLiteral("openImageButton"))->click();
    }
    if (!editor.data())
        return 1;

    const double cx = kCentreX, cy = kCentreY;
    editor.addRoi(std::make_unique<CircleROI>(QPointF(cx - 440, cy - 440), QSizeF(880, 880), true))->setInverted(true);
    editor.addRoi(std::make_unique<CircleROI>(QPointF(cx - 30, cy - 30), QSizeF(60, 60), true));
    editor.addRoi(std::make_unique<PolyLineROI>(
        std::vector<QPointF>{{cx - 10, cy + 20}, {cx + 10, cy + 20}, {cx + 10, 981}, {cx - 10, 981}}, true,
        std::nullopt, true));
    auto *streak =
        static_cast<EllipseROI *>(editor.addRoi(std::make_unique<EllipseROI>(QPointF(0, 0), QSizeF(170, 24), true)));
    raster::Ellipse e = streak->ellipse();
    e.angle = 30;
    const raster::Point corner = raster::toImage(e, {85, 12});
    e.pos = {cx + 180 - corner.x, cy - 240 - corner.y};
    streak->setEllipse(e);
    streak->setSelected(true);
    // 172 um pixels 1 m from the sample at 1 A: the ring of radius 205 pixels lies near q = 2.21 nm^-1.
    const QString poniPath = dir.filePath(QStringLiteral("synthetic.poni"));
    QFile poni(poniPath);
    if (!poni.open(QIODevice::WriteOnly) ||
        poni.write(QStringLiteral("Detector: Detector\nPixelSize1: 0.000172\nPixelSize2: 0.000172\n"
                                  "Distance: 1.0\nPoni1: %1\nPoni2: %2\nRot1: 0\nRot2: 0\nRot3: 0\n"
                                  "Wavelength: 1e-10\n")
                       .arg(cx * 0.000172)
                       .arg(cy * 0.000172)
                       .toUtf8()) < 0)
        return 1;
    poni.close();
    if (!editor.setGeometryFile(poniPath) ||
        !editor.addRing(raster::Ring{raster::Axis::QnmInv, raster::Range{2.17, 2.26}, std::nullopt}))
        return 1;
    editor.findChild<QCheckBox *>(QStringLiteral("lessCheckbox"))->setChecked(true);
    editor.findChild<QLineEdit *>(QStringLiteral("lessEdit"))->setText(QStringLiteral("-1"));
    editor.findChild<QLineEdit *>(QStringLiteral("moreEdit"))->setText(QStringLiteral("1000000"));

    QTest::qWait(400); // the preview follows the changes after a short pause
    // The pointer over a ring, for the readout under the image.
    kit::ZoomPanView *view = editor.imageView()->view();
    const QPoint over = view->mapFromScene(QPointF(cx + 205 * 0.8, cy - 205 * 0.6));
    QMouseEvent move(QEvent::MouseMove, over, view->viewport()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::qWait(200);
    return editor.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
