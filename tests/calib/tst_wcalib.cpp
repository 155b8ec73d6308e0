// The calibration window as the user drives it from the main window: "Calibrate..." opens it, a calibrant frame
// is opened and calibrated off the GUI thread, control points are removed and added by clicking (each refit, each
// undoable), and "Save PONI..." writes a PONI file the engine reads and fills the job's geometry field.
#include "calibrate.h"
#include "imageview.h"
#include "npy.h"
#include "poni.h"
#include "prompts.h"
#include "syntheticframe.h"
#include "wcalib.h"
#include "wombrixc.h"
#include "zoompanview.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;
using namespace ombrix::calib;

namespace {

// A Pilatus 300k frame of LaB6 rings for a slightly tilted detector.
integrate::Geometry frameGeometry()
{
    integrate::Geometry g;
    g.detector = std::get<integrate::DetectorModel>(integrate::makeDetector("Pilatus 300k", ""));
    g.dist = 0.12;
    g.poni1 = 0.055;
    g.poni2 = 0.04;
    g.rot1 = 0.03;
    g.rot2 = -0.02;
    g.wavelength = 0.8e-10;
    return g;
}

void writeFrame(const std::string &path)
{
    const Calibrant lab6 = std::get<Calibrant>(namedCalibrant("LaB6", 0.4));
    SyntheticRings rings;
    rings.widthDeg = 0.04;
    std::ofstream(path, std::ios::binary) << toNpy(syntheticFrame(frameGeometry(), lab6, rings));
}

// Clicks the frame view at the frame position (row, column).
void clickFrame(WCalib *window, double row, double col)
{
    auto *view = window->findChild<kit::ImageView *>(QStringLiteral("imageView"))->view();
    const QPoint at = view->mapFromScene(QPointF(row + 0.5, col + 0.5)); // x along the rows
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

bool waitForRun(WCalib *window)
{
    QSignalSpy done(window, &WCalib::sigCalibrated);
    return done.wait(120000) && !window->busy();
}

} // namespace

class TestWCalib : public QObject
{
    Q_OBJECT

private slots:
    void calibrateEditAndSave()
    {
        QTemporaryDir dir;
        const QString framePath = dir.filePath(QStringLiteral("lab6.npy"));
        writeFrame(framePath.toStdString());
        QStringList messages;
        const QString poniPath = dir.filePath(QStringLiteral("found.poni"));
        prompts::ScopedHooks hooks({[&](prompts::Icon, const QString &, const QString &text) { messages << text; },
                                    [&](prompts::FileDialog kind, const QString &, const QString &, const QString &) {
                                        return QStringList{kind == prompts::FileDialog::SaveFile ? poniPath
                                                                                                 : framePath};
                                    }});

        WOmbrix main;
        main.findChild<QPushButton *>(QStringLiteral("waxsCalibrateButton"))->click();
        auto *window = main.findChild<WCalib *>();
        QVERIFY(window && window->isVisible());
        window->findChild<QPushButton *>(QStringLiteral("frameButton"))->click();
        window->findChild<QComboBox *>(QStringLiteral("calibrantComboBox"))->setCurrentText(QStringLiteral("LaB6"));
        window->findChild<QLineEdit *>(QStringLiteral("wavelengthLineEdit"))->setText(QStringLiteral("0.8"));
        window->findChild<QComboBox *>(QStringLiteral("detectorComboBox"))
            ->setCurrentText(QStringLiteral("Pilatus 300k"));
        auto *save = window->findChild<QPushButton *>(QStringLiteral("savePoniButton"));
        QVERIFY(!save->isEnabled());

        window->findChild<QPushButton *>(QStringLiteral("calibrateButton"))->click();
        QVERIFY(window->busy());
        QVERIFY(waitForRun(window));
        QVERIFY2(window->calibration().has_value(), qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY(std::fabs(window->calibration()->geometry.dist / frameGeometry().dist - 1) < 1e-3);
        QVERIFY(window->findChild<QTableWidget *>(QStringLiteral("ringTable"))->rowCount() >= 5);
        const std::vector<ControlPoint> original = window->calibration()->points;
        const std::size_t found = original.size();

        // Remove a point by clicking on it, put one back by clicking on its ring, then undo both.
        const ControlPoint picked = window->calibration()->points[found / 2];
        window->findChild<QPushButton *>(QStringLiteral("removePointsButton"))->click();
        clickFrame(window, picked.row, picked.col);
        QVERIFY(waitForRun(window));
        QCOMPARE(window->calibration()->points.size(), found - 1);
        window->findChild<QPushButton *>(QStringLiteral("addPointsButton"))->click();
        clickFrame(window, picked.row + 1, picked.col);
        QVERIFY(waitForRun(window));
        QCOMPARE(window->calibration()->points.size(), found);
        QVERIFY(std::fabs(window->calibration()->points.back().row - picked.row) < 1.0);
        QCOMPARE(window->calibration()->points.back().ring, picked.ring);
        auto *undo = window->findChild<QPushButton *>(QStringLiteral("undoButton"));
        undo->click();
        undo->click();
        QVERIFY(window->calibration()->points == original);
        QVERIFY(!undo->isEnabled());

        save->click();
        QCOMPARE(main.findChild<QLineEdit *>(QStringLiteral("waxsPoniLineEdit"))->text(), poniPath);
        std::ifstream in(poniPath.toStdString());
        std::stringstream text;
        text << in.rdbuf();
        const auto parsed = integrate::parsePoni(text.str());
        QVERIFY(std::holds_alternative<integrate::Geometry>(parsed));
        QCOMPARE(std::get<integrate::Geometry>(parsed).dist, window->calibration()->geometry.dist);
        QVERIFY(messages.isEmpty());

        // The next window of that kind starts with the fields of the calibration that worked.
        WCalib next(QStringLiteral("waxs"));
        QCOMPARE(next.findChild<QLineEdit *>(QStringLiteral("wavelengthLineEdit"))->text(), QStringLiteral("0.8"));
        QCOMPARE(next.findChild<QComboBox *>(QStringLiteral("detectorComboBox"))->currentText(),
                 QStringLiteral("Pilatus 300k"));
    }

    // A run can be cancelled; it ends without a calibration and without a message.
    void cancel()
    {
        QTemporaryDir dir;
        const QString framePath = dir.filePath(QStringLiteral("lab6.npy"));
        writeFrame(framePath.toStdString());
        QStringList messages;
        prompts::ScopedHooks hooks(
            {[&](prompts::Icon, const QString &, const QString &text) { messages << text; }, {}});
        WCalib window(QStringLiteral("saxs"));
        QVERIFY(window.openFrame(framePath));
        window.findChild<QComboBox *>(QStringLiteral("detectorComboBox"))
            ->setCurrentText(QStringLiteral("Pilatus 300k"));
        window.findChild<QLineEdit *>(QStringLiteral("wavelengthLineEdit"))->setText(QStringLiteral("0.8"));
        window.findChild<QPushButton *>(QStringLiteral("calibrateButton"))->click();
        window.findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QVERIFY(waitForRun(&window));
        QVERIFY(!window.calibration());
        QVERIFY(messages.isEmpty());
    }
};

QTEST_MAIN(TestWCalib)
#include "tst_wcalib.moc"
