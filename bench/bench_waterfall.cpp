// The plot window's history over a long run. Speed: one result appended to a 2000 x 2000-bin waterfall
// and the map redrawn at once (goal: under 10 ms), with a full recolouring of the same waterfall, as a
// view would do without its row-by-row path, as the yardstick measured in the same run. Memory: the
// window, shown in its waterfall view, after 10,000 results of 2000 bins with the default budget of 256 MiB
// (goal: within the budget).
#include "benchutil.h"
#include "history.h"
#include "seriesmodel.h"
#include "waterfallview.h"
#include "wplot.h"

#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QComboBox>

using namespace ombrix;
using namespace ombrix::plot;

namespace {

// Appended rather than joined with +: GCC 12 at -O3 warns falsely about the latter.
std::string chiName(int k)
{
    std::string name = "/data/frame_";
    name += std::to_string(k);
    name += ".chi";
    return name;
}

constexpr std::size_t kBins = 2000;

std::vector<double> axis()
{
    std::vector<double> x(kBins);
    for (std::size_t b = 0; b < kBins; ++b)
        x[b] = 0.01 * double(b + 1);
    return x;
}

std::vector<double> profile(int frame)
{
    std::vector<double> y(kBins);
    for (std::size_t b = 0; b < kBins; ++b)
        y[b] = 100 + 50 * std::sin(0.01 * double(b) + 0.001 * frame) + double((b * 7 + std::size_t(frame)) % 13);
    return y;
}

HistoryEntry entry(int frame)
{
    HistoryEntry e;
    e.file = chiName(frame);
    e.y = profile(frame);
    e.sigma.assign(kBins, 1.0);
    return e;
}

Result result(int frame)
{
    const std::vector<double> x = axis(), y = profile(frame), e(kBins, 1.0);
    Result r;
    r.state = Json{{"chiFile", chiName(frame)}, {"timestamp", double(frame)}};
    r.data1d = DecodedRows{NdArray::fromValues<double>({kBins}, x), NdArray::fromValues<double>({kBins}, y),
                           NdArray::fromValues<double>({kBins}, e)};
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Speed: the waterfall alone, as the window shows it.
    History history;
    SeriesModel model(history);
    WaterfallView view(model);
    view.resize(800, 600);
    view.show();
    for (int k = 0; k < 10; ++k)
        QCoreApplication::processEvents();
    for (int k = 0; k < 2000; ++k) {
        history.append(axis(), entry(k));
        if (k == 0)
            model.setSeries(history.series().front().id);
    }
    model.sync();
    QCoreApplication::processEvents();
    int next = 2000;
    const double append = bench::bestMilliseconds(
        [&] {
            history.append(axis(), entry(next++));
            model.sync();
            view.map()->repaint();
        },
        20);
    const double full = bench::bestMilliseconds(
        [&] {
            model.setSeries(0);
            model.setSeries(history.series().front().id);
            view.map()->repaint();
        },
        5);
    std::printf("waterfall %d x %zu: append + redraw %.2f ms (goal < 10 ms), full recolour + redraw %.2f ms, "
                "ratio %.3f\n",
                model.rowCount(), kBins, append, full, append / full);

    // Memory: the whole window, as the connector feeds it.
    const double before = bench::statusMiB("VmRSS:");
    {
        // Shown in its waterfall view, and drawn now and then as the event loop would.
        WPlot window(QStringLiteral("SAXS"));
        auto *views = window.findChild<QComboBox *>(QStringLiteral("viewCombo"));
        views->setCurrentIndex(views->findText(QStringLiteral("Waterfall")));
        window.resize(900, 900);
        window.show();
        for (int k = 0; k < 10000; ++k) {
            window.plot(result(k));
            if (k % 100 == 0)
                QCoreApplication::processEvents();
        }
        const double after = bench::statusMiB("VmRSS:");
        std::printf("10000 results of %zu bins: history %.1f MiB in %zu patterns (%zu dropped), budget %.0f MiB; "
                    "resident set grew by %.1f MiB, ratio to the budget %.2f\n",
                    kBins, double(window.history().bytes()) / 1048576.0, window.history().entryCount(),
                    window.history().droppedTotal(), double(window.history().budget()) / 1048576.0, after - before,
                    (after - before) / (double(window.history().budget()) / 1048576.0));
    }
    return 0;
}
