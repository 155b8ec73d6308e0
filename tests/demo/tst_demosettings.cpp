// The demo's settings file, loaded by the real main window the way "Load..." loads it: every demo field
// lands in its widget and both plot windows open. And the demo client's own settings store, seeded with the server's
// address, is the one the main window reads when XDG_CONFIG_HOME points into the demo folder.
#include "demosetup.h"
#include "slotwarnings.h"
#include "wombrixc.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace ombrix::demo;

namespace {

// Looks a widget up by type and object name through the whole window tree. A missing one ends the
// program with its name, so callers can use the result without a null check.
template <class W> W *child(const QWidget &window, const char *name)
{
    auto *found = window.findChild<W *>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

QString text(const QWidget &window, const char *name)
{
    return child<QLineEdit>(window, name)->text();
}

QString path(const std::filesystem::path &p)
{
    return QString::fromStdString(p.string());
}

// The demo folder whose "config" is this process's XDG_CONFIG_HOME (set in main, before Qt reads it).
std::filesystem::path storeDemoFolder()
{
    // Called from main and again from the test, and must give the same path both times; the
    // process id and TMPDIR do not change between the calls. With TMPDIR unset and process 4321 it
    // is /tmp/demosettings-4321, so parallel runs do not share a store.
    return std::filesystem::path(qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")).toStdString()) /
           ("demosettings-" + std::to_string(QCoreApplication::applicationPid()));
}

} // namespace

class TestDemoSettings : public QObject
{
    Q_OBJECT
private slots:
    // Has to run before a window is built, because Qt matches on_<object>_<signal> slots while the
    // window's widgets are set up.
    void initTestCase() { ombrix::test::failOnUnmatchedSlots(); }

    void settingsFile_loadsTheDemoIntoTheMainWindow()
    {
        QTemporaryDir dir;
        // The blank in the folder name sends paths with a space through the settings file and into
        // the widgets.
        const DemoLayout layout(std::filesystem::path(dir.filePath(QStringLiteral("demo folder")).toStdString()));
        // These helpers return an empty text on success and otherwise the error, so comparing with
        // an empty string prints the reason when it fails.
        QCOMPARE(prepareDemoFolder(layout), std::string());
        QCOMPARE(writeDemoSettings(layout, "127.0.0.1", 18587), std::string());
        // The settings file must not leave its partial copy behind in the staging folder.
        QVERIFY(!std::filesystem::exists(layout.staging / "demo.obx.part"));

        WOmbrix window;
        window.loadSettingsFile(path(layout.settings));

        QCOMPARE(text(window, "hostLineEdit"), QStringLiteral("127.0.0.1"));
        QCOMPARE(child<QSpinBox>(window, "portSpinBox")->value(), 18587);
        QCOMPARE(text(window, "saxsDirLineEdit"), path(layout.saxsFrames));
        QCOMPARE(text(window, "saxsPoniLineEdit"), path(layout.saxsPoni));
        QCOMPARE(text(window, "saxsMaskLineEdit"), path(layout.saxsMask));
        QCOMPARE(text(window, "waxsDirLineEdit"), path(layout.waxsFrames));
        QCOMPARE(text(window, "waxsPoniLineEdit"), path(layout.waxsPoni));
        QCOMPARE(text(window, "waxsMaskLineEdit"), path(layout.waxsMask));
        QVERIFY(child<QAbstractButton>(window, "marvekRadio")->isChecked());
        QVERIFY(child<QAbstractButton>(window, "qRadio")->isChecked());
        QCOMPARE(child<QComboBox>(window, "comboNorm")->currentText(), QStringLiteral("Monitor"));
        QCOMPARE(child<QComboBox>(window, "saxsDetectorComboBox")->currentText(), QStringLiteral("Pilatus"));
        QCOMPARE(child<QComboBox>(window, "waxsDetectorComboBox")->currentText(), QStringLiteral("Pilatus"));
        QVERIFY(child<QCheckBox>(window, "subdirCheckBox")->isChecked());
        QCOMPARE(text(window, "subdirEdit"), QString::fromLatin1(OutputSubfolder));
        QVERIFY(!child<QCheckBox>(window, "multiCheckBox")->isChecked());
        QVERIFY(!child<QCheckBox>(window, "speedCheckBox")->isChecked());
        // Both plot windows open, through their "Plot" buttons.
        for (const char *button : {"waxsPlotButton", "saxsPlotButton"})
            QVERIFY(child<QAbstractButton>(window, button)->isChecked());
        int shown = 0;
        // The plot windows are found among the main window's descendants by class name, so their
        // header is not needed here. Each term is 0 or 1, so a plot that exists but stays hidden
        // adds nothing.
        for (const QWidget *plot : window.findChildren<QWidget *>())
            shown += plot->inherits("WPlot") && plot->isVisible();
        QCOMPARE(shown, 2);
    }

    // Works on the real per-user store: two values are written first, the seeding follows, and
    // then the main window reads the result. The port must change from 8587 to 18600 while the
    // dock entry, which the seeding has no business with, stays.
    void clientStore_seedsTheServerAndKeepsTheRest()
    {
        const DemoLayout layout(storeDemoFolder());
        QCOMPARE(prepareDemoFolder(layout), std::string());
        {
            // The block ends this object's life before the seeding starts; its destructor writes
            // pending changes out, so both values are in the store by then.
            QSettings store; // the per-user store, inside the demo folder for this process
            store.setValue(QStringLiteral("WPlotWAXS/docks"), QStringLiteral("kept"));
            store.setValue(QStringLiteral("WOmbrix/port"), 8587);
        }
        QCOMPARE(seedClientStore(layout, "127.0.0.1", 18600), std::string());
        WOmbrix window;
        window.loadSettings();
        QCOMPARE(text(window, "hostLineEdit"), QStringLiteral("127.0.0.1"));
        QCOMPARE(child<QSpinBox>(window, "portSpinBox")->value(), 18600);
        QCOMPARE(QSettings().value(QStringLiteral("WPlotWAXS/docks")).toString(), QStringLiteral("kept"));
        std::filesystem::remove_all(layout.dir);
    }
};

// Written out instead of using QTEST_MAIN, because that macro creates the application itself and
// leaves no place to set the environment first.
int main(int argc, char *argv[])
{
    // Must come before the first use of QSettings, since Qt keeps the configuration path once it
    // has looked it up. Set later, the test would read and write the user's own store.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((storeDemoFolder() / "config").string()));
    QApplication app(argc, argv);
    // A QSettings made without arguments picks its file by these two names. They must be set
    // before the tests run, and must match the names the seeding writes under, or the window would
    // read another file.
    QApplication::setOrganizationName(QStringLiteral("Marvek"));
    QApplication::setApplicationName(QStringLiteral("ombrix"));
    TestDemoSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_demosettings.moc"
