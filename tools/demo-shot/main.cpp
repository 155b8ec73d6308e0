// ombrix-demo-shot SERVER DEMO OUT.png [WATERFALL.png]: runs the demo (the server and the demo detector given as
// programs) with the real main window, presses "Run WAXS" and "Run SAXS", waits for live results and writes one
// picture of the main window beside both plot windows; with a fourth argument, then also one of the SAXS plot
// window in its waterfall view after some more results. scripts/demo-shot.sh runs it under xvfb-run for the
// README.
#include "demorig.h"
#include "wombrixc.h"
#include "wplot.h"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace {

int fail(const QString &reason)
{
    std::fprintf(stderr, "ombrix-demo-shot: %s\n", qPrintable(reason));
    return 2;
}

// The main window at the left, the two plot windows to its right, all at the plots' height.
QImage compose(const QList<QPixmap> &shots)
{
    constexpr int height = 760, gap = 12;
    QList<QPixmap> scaled;
    int width = gap;
    for (const QPixmap &shot : shots) {
        scaled << (shot.height() > height ? shot.scaledToHeight(height, Qt::SmoothTransformation) : shot);
        width += scaled.last().width() + gap;
    }
    QImage picture(width, height + 2 * gap, QImage::Format_RGB32);
    picture.fill(QColor(0x2b, 0x2f, 0x36));
    QPainter painter(&picture);
    int x = gap;
    for (const QPixmap &shot : scaled) {
        painter.drawPixmap(x, gap, shot);
        x += shot.width() + gap;
    }
    return picture;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 && argc != 5) {
        std::fputs("usage: ombrix-demo-shot SERVER DEMO OUT.png [WATERFALL.png]\n", stderr);
        return 2;
    }
    // A fixed folder, so that the file names in the picture's titles do not change from one picture to the next.
    const QString folder = QDir::temp().filePath(QStringLiteral("ombrix-demo"));
    DemoRig::useDemoStore(folder);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marvek"));
    QApplication::setApplicationName(QStringLiteral("ombrix"));

    DemoRig rig({QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])}, folder);
    if (const QString error = rig.start(); !error.isEmpty())
        return fail(error);
    WOmbrix &window = rig.openClient();
    if (!rig.waitForServer(30000))
        return fail(QStringLiteral("the server did not answer\n") + rig.childOutput());
    for (const char *name : {"waxsPlotButton", "saxsPlotButton"}) {
        auto *button = window.findChild<QAbstractButton *>(QLatin1String(name));
        if (!button->isChecked())
            button->click();
    }
    rig.pressRun();
    // A few results in, so that the images and patterns show a running series.
    if (!rig.waitForResults(4, 90000))
        return fail(QStringLiteral("no live results\n") + rig.messages().join(QLatin1Char('\n')) + rig.childOutput());

    QList<QPixmap> shots{window.grab()};
    for (const char *kind : {"WAXS", "SAXS"})
        for (WPlot *plot : window.findChildren<WPlot *>())
            if (plot->windowTitle().startsWith(QLatin1String(kind)))
                shots << plot->grab();
    bool saved = compose(shots).save(QString::fromLocal8Bit(argv[3]));
    if (saved && argc == 5) {
        WPlot *saxs = window.findChild<WPlot *>(QStringLiteral("saxsPlot"));
        auto *view = saxs->findChild<QComboBox *>(QStringLiteral("viewCombo"));
        view->setCurrentIndex(view->findText(QStringLiteral("Waterfall")));
        saxs->resize(1200, 900);
        // Enough rows for the series to show how the sample changes.
        rig.waitForResults(40, 120000);
        saved = saxs->grab().save(QString::fromLocal8Bit(argv[4]));
    }
    rig.stop();
    QDir(folder).removeRecursively();
    return saved ? 0 : fail(QStringLiteral("cannot write ") + QString::fromLocal8Bit(argv[3]));
}
