// Renders the calibration window after an automatic calibration of a synthetic LaB6 frame; the picture in docs/
// comes from it (QT_QPA_PLATFORM=offscreen or xvfb-run): ombrix-calib-shot docs/calibration.png
#include "npy.h"
#include "syntheticframe.h"
#include "wcalib.h"

#include <cstdio>
#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace ombrix;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Counted after QApplication is constructed, because Qt removes the options it knows, such as
    // -platform, from argc and argv.
    if (argc != 2) {
        std::fputs("usage: ombrix-calib-shot OUT.png\n", stderr);
        return 2;
    }
    integrate::Geometry geometry;
    geometry.detector = std::get<integrate::DetectorModel>(integrate::makeDetector("Pilatus 1M", ""));
    geometry.dist = 0.16;
    geometry.poni1 = 0.09;
    geometry.poni2 = 0.08;
    geometry.rot1 = 0.06;
    geometry.rot2 = -0.05;
    // In metres, and the same wavelength as the 0.7 typed into the window below. The two must
    // change together, or the rings would not fit.
    geometry.wavelength = 0.7e-10;
    const auto lab6 = std::get<calib::Calibrant>(calib::namedCalibrant("LaB6", 0.3));
    calib::SyntheticRings rings;
    rings.widthDeg = 0.03;
    QTemporaryDir dir;
    const QString frame = dir.filePath(QStringLiteral("LaB6_0001.npy"));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before openFrame() reads it.
    std::ofstream(frame.toStdString(), std::ios::binary) << toNpy(calib::syntheticFrame(geometry, lab6, rings));

    calib::WCalib window(QStringLiteral("waxs"));
    window.resize(1300, 760);
    window.show();
    if (!window.openFrame(frame))
        return 1;
    window.findChild<QLineEdit *>(QStringLiteral("wavelengthLineEdit"))->setText(QStringLiteral("0.7"));
    QEventLoop loop;
    QObject::connect(&window, &calib::WCalib::sigCalibrated, &loop, &QEventLoop::quit);
    window.findChild<QPushButton *>(QStringLiteral("calibrateButton"))->click();
    // Keeps events running until sigCalibrated arrives. The signal alone is not taken as success,
    // so calibration() is checked afterwards.
    loop.exec();
    if (!window.calibration())
        return 1;
    // Lets pending layout and paint events run, so that the grab shows the calibrated state.
    app.processEvents();
    return window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
