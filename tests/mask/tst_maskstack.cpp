// An HDF5 detector stack in the mask editor: one frame at a time chosen in the "Frame" field or named by its
// address, undone with its field, the detector's pixel mask taken as a base mask, and a file that is no stack
// refused with a message. The fixture is written
// by h5py at test time, in the layout a detector writes.
#include "prompts.h"
#include "wmask.h"

#include <QAbstractButton>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix;

class TestMaskStack : public QObject
{
    Q_OBJECT
private slots:
    void framesAndDetectorMaskOfAStack()
    {
        QTemporaryDir dir;
        const QString stack = dir.filePath(QStringLiteral("sample_master.h5"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys\n"
                                     "try:\n    import h5py, numpy\nexcept ImportError:\n    sys.exit(3)\n"
                                     "f = h5py.File(sys.argv[1], 'w')\n"
                                     "d = numpy.arange(3 * 6 * 5, dtype='uint16').reshape(3, 6, 5)\n"
                                     "f.create_dataset('entry/data/data', data=d, chunks=(1, 6, 5))\n"
                                     "m = numpy.zeros((6, 5), 'uint32'); m[1, 2] = 4; m[5, 0] = 1\n"
                                     "f['entry/instrument/detector/detectorSpecific/pixel_mask'] = m\n"),
                      stack});
        QVERIFY(python.waitForFinished(60000));
        if (python.exitCode() == 3)
            QSKIP("h5py is not installed for /usr/bin/python3");
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());

        QStringList answers{stack}, messages;
        prompts::ScopedHooks hooks(
            prompts::Hooks{[&](prompts::Icon, const QString &title, const QString &text) {
                               messages << title + QLatin1String(": ") + text;
                           },
                           [&](prompts::FileDialog, const QString &, const QString &, const QString &) {
                               return answers.isEmpty() ? QStringList() : QStringList{answers.takeFirst()};
                           }});
        WMask editor(QStringLiteral("waxs"));
        auto *frameSpin = editor.findChild<QSpinBox *>(QStringLiteral("frameSpin"));
        auto *detectorMask = editor.findChild<QAbstractButton *>(QStringLiteral("detectorMaskButton"));
        QVERIFY(!frameSpin->isEnabled() && !detectorMask->isEnabled());

        const auto valueAt = [&](std::size_t k) { return editor.data()->data<std::uint16_t>()[k]; };
        QTest::mouseClick(editor.findChild<QAbstractButton *>(QStringLiteral("openImageButton")), Qt::LeftButton);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY(editor.data());
        QCOMPARE(editor.data()->shape(), (NdArray::Shape{6, 5}));
        QCOMPARE(valueAt(7), std::uint16_t{7}); // frame 0
        QCOMPARE(frameSpin->maximum(), 2);
        QVERIFY(frameSpin->isEnabled() && detectorMask->isEnabled());

        frameSpin->setValue(2);
        QCOMPARE(valueAt(7), std::uint16_t{2 * 30 + 7});
        QCOMPARE(editor.windowTitle(), QStringLiteral("Mask - %1 [2]").arg(stack));
        // Undo and redo take the "Frame" field with the frame, as every other change of the frame.
        editor.undo();
        QCOMPARE(valueAt(7), std::uint16_t{7});
        QCOMPARE(frameSpin->value(), 0);
        editor.redo();
        QCOMPARE(valueAt(7), std::uint16_t{2 * 30 + 7});
        QCOMPARE(frameSpin->value(), 2);
        editor.undo();
        QCOMPARE(frameSpin->value(), 0);

        QTest::mouseClick(detectorMask, Qt::LeftButton);
        QVERIFY(editor.baseMask());
        const std::int8_t *base = editor.baseMask()->data<std::int8_t>();
        for (std::size_t k = 0; k < 30; ++k)
            QCOMPARE(base[k], std::int8_t(k == 1 * 5 + 2 || k == 5 * 5 + 0));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));

        // A frame named by its address; an index beyond the stack is one message and changes nothing.
        const auto openButton = editor.findChild<QAbstractButton *>(QStringLiteral("openImageButton"));
        answers << stack + QStringLiteral("::/entry/data/data[1]");
        QTest::mouseClick(openButton, Qt::LeftButton);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(valueAt(7), std::uint16_t{30 + 7});
        QCOMPARE(frameSpin->value(), 1);
        QCOMPARE(editor.windowTitle(), QStringLiteral("Mask - %1::/entry/data/data [1]").arg(stack));
        QCOMPARE(editor.folder(), dir.path());
        answers << stack + QStringLiteral("::/entry/data/data[3]");
        QTest::mouseClick(openButton, Qt::LeftButton);
        QCOMPARE(messages,
                 QStringList{QStringLiteral("Image error: Could not open image: the stack holds frames 0 to 2")});
        messages.clear();
        QCOMPARE(valueAt(7), std::uint16_t{30 + 7});
        QCOMPARE(frameSpin->value(), 1);
        editor.undo();
        QCOMPARE(valueAt(7), std::uint16_t{7});
        QCOMPARE(frameSpin->value(), 0);

        // A file named as a stack that HDF5 cannot read: one message, the frame shown stays.
        const QString broken = dir.filePath(QStringLiteral("broken.h5"));
        QFile(broken).open(QIODevice::WriteOnly);
        answers << broken;
        QTest::mouseClick(editor.findChild<QAbstractButton *>(QStringLiteral("openImageButton")), Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(QLatin1String("Image error: Could not open image: ")), qPrintable(messages[0]));
        QCOMPARE(valueAt(7), std::uint16_t{7});
        QVERIFY(frameSpin->isEnabled());
    }
};

QTEST_MAIN(TestMaskStack)
#include "tst_maskstack.moc"
