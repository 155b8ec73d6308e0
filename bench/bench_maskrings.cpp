// The mask editor's first ring on an Eiger-16M-sized frame: its maps of q and chi are computed on a worker
// thread, and the GUI thread's longest pause while they are made is measured by a 10 ms timer (goal: under
// 100 ms). Beside it, the same maps computed on the calling thread, as the editor once did.
#include "benchutil.h"
#include "ponimaps.h"
#include "prompts.h"
#include "wmask.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

using namespace ombrix;

namespace {

constexpr std::size_t kRows = 4362, kCols = 4148;
const char kPoni[] = "poni_version: 2\nDetector: Detector\n"
                     "Detector_config: {\"pixel1\": 7.5e-05, \"pixel2\": 7.5e-05, \"max_shape\": [4362, 4148]}\n"
                     "Distance: 0.2\nPoni1: 0.16\nPoni2: 0.155\nRot1: 0.01\nRot2: 0.02\nRot3: 0\n"
                     "Wavelength: 1e-10\n";

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString poni = dir.filePath(QStringLiteral("eiger16m.poni"));
    std::ofstream(poni.toStdString()) << kPoni;
    NdArray frame(DType::Int32, {kRows, kCols});
    std::fill_n(frame.data<std::int32_t>(), frame.size(), 100);

    const double calling = bench::bestMilliseconds(
        [&] {
            const auto maps =
                std::get<std::shared_ptr<const raster::ScatteringMaps>>(raster::mapsFromPoni(kPoni, kRows, kCols));
            maps->map(raster::Axis::QnmInv);
            maps->map(raster::Axis::ChiDeg);
        },
        1);

    bool failed = false;
    prompts::ScopedHooks hooks(
        prompts::Hooks{[&](prompts::Icon, const QString &, const QString &) { failed = true; }, {}});
    WMask editor(QStringLiteral("saxs"));
    editor.show();
    editor.setData(frame, QStringLiteral("frame"));
    failed = failed || !editor.setGeometryFile(poni);
    const auto *label = editor.findChild<QLabel *>(QStringLiteral("geometryLabel"));
    QApplication::processEvents(); // the preview of the frame alone is not what is measured
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    QElapsedTimer clock;
    qint64 last = 0, longest = 0, done = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (!label->text().contains(QLatin1String("computing"))) {
            done = now;
            loop.quit();
        }
    });
    clock.start();
    tick.start();
    failed =
        failed || !editor.addRing(raster::Ring{raster::Axis::QnmInv, raster::Range{12, 12.5}, raster::Range{0, 90}});
    const qint64 added = clock.elapsed();
    loop.exec();

    std::printf("frame %zu x %zu, first ring in q with a chi range%s\n", kRows, kCols, failed ? " FAILED" : "");
    std::printf("maps (q and chi) on the calling thread   %8.1f ms\n", calling);
    std::printf("editor: adding the ring                  %8lld ms\n", static_cast<long long>(added));
    std::printf("editor: until the ring is drawn          %8lld ms  (worker / calling = %.2f)\n",
                static_cast<long long>(done), double(done) / calling);
    std::printf("editor: longest GUI-thread pause         %8lld ms  (goal < 100 ms)\n",
                static_cast<long long>(longest));
    return failed ? 1 : 0;
}
