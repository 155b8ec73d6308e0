// The ring geometry of a large detector is computed off the GUI thread: the editor's event loop keeps running
// while the maps are made, the editor shows that it waits, and the ring masks its pixels once they are there,
// in the geometry chosen last even when it changed during the wait. (How long the GUI thread may pause is a
// goal of bench_maskrings.)
#include "prompts.h"
#include "shapes.h"
#include "wmask.h"

#include <algorithm>
#include <fstream>

#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ombrix;

namespace {

constexpr std::size_t kSide = 2048; // 4.2M pixels: long enough a computation to see the loop run meanwhile

QString writePoni(const QTemporaryDir &dir, const char *name, double distance)
{
    const QString path = dir.filePath(QLatin1String(name));
    std::ofstream(path.toStdString()) << "Detector: Detector\nPixelSize1: 75e-6\nPixelSize2: 75e-6\n"
                                      << "Distance: " << distance
                                      << "\nPoni1: 0.077\nPoni2: 0.076\nWavelength: 1e-10\n";
    return path;
}

NdArray flatFrame()
{
    NdArray frame(DType::UInt16, {kSide, kSide});
    std::fill_n(frame.data<std::uint16_t>(), frame.size(), std::uint16_t{10});
    return frame;
}

bool waiting(const QLabel *label)
{
    return label->text().contains(QLatin1String("computing"));
}

} // namespace

class TestRingGeometry : public QObject
{
    Q_OBJECT
private slots:
    void ringMapsComeFromAWorkerWhileTheEditorWaits()
    {
        QStringList messages;
        prompts::ScopedHooks hooks(
            prompts::Hooks{[&](prompts::Icon, const QString &, const QString &text) { messages << text; }, {}});
        QTemporaryDir dir;
        const QString nearPoni = writePoni(dir, "near.poni", 0.1), farPoni = writePoni(dir, "far.poni", 0.3);
        const raster::Ring ring{raster::Axis::TwoThetaDeg, raster::Range{10, 12}, {}};

        WMask editor(QStringLiteral("waxs"));
        editor.show();
        editor.setData(flatFrame(), QStringLiteral("frame"));
        QVERIFY(editor.setGeometryFile(nearPoni));
        const auto *label = editor.findChild<QLabel *>(QStringLiteral("geometryLabel"));

        // A 10 ms timer counts how often the event loop runs while the editor waits; midway through the wait
        // the geometry changes, so the maps under way belong to a geometry no longer shown.
        int ticksWhileWaiting = 0;
        bool added = false, changed = false;
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(10);
        connect(&tick, &QTimer::timeout, &loop, [&] {
            if (!added)
                return;
            if (!waiting(label)) {
                loop.quit();
                return;
            }
            if (++ticksWhileWaiting == 3 && !changed) {
                changed = true;
                QVERIFY(editor.setGeometryFile(farPoni));
            }
        });
        QTimer::singleShot(0, &editor, [&] {
            added = editor.addRing(ring) != nullptr;
            QVERIFY2(waiting(label), qPrintable(label->text()));
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        tick.start();
        loop.exec();
        QVERIFY(added);
        QVERIFY2(changed && ticksWhileWaiting >= 3,
                 qPrintable(QStringLiteral("the event loop ran %1 times during the wait").arg(ticksWhileWaiting)));
        QVERIFY2(!waiting(label), "the ring positions never came");
        QVERIFY2(messages.isEmpty(), messages.isEmpty() ? "" : qPrintable(messages.front()));

        // The shown mask is the far geometry's, as an editor that never saw the near one makes it.
        WMask fresh(QStringLiteral("waxs"));
        fresh.setData(flatFrame(), QStringLiteral("frame"));
        QVERIFY(fresh.setGeometryFile(farPoni));
        QVERIFY(fresh.addRing(ring));
        const std::optional<NdArray> mask = editor.makeMaskArray(), expected = fresh.makeMaskArray();
        QVERIFY(mask && expected);
        QVERIFY(*mask == *expected);
        const auto *m = mask->data<std::int8_t>();
        QVERIFY(std::count(m, m + mask->size(), std::int8_t{1}) > 0);
    }
};

QTEST_MAIN(TestRingGeometry)
#include "tst_ringgeometry.moc"
