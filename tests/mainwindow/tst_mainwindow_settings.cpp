// The main window's remembered fields, driven offscreen through object names: defaults of an empty store,
// "Save..." and "Load..." through the dialog seam, values clamped by their widgets, damaged values, the
// folder that the dialogs start in, the speed sets a load sends, and a close and a start through the
// per-user store (which each test program has to itself).
#include "prompts.h"
#include "slotwarnings.h"
#include "testpeer.h"
#include "wire.h"
#include "wmask.h"
#include "wombrixc.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using ombrix::test::TestPeer;
namespace prompts = ombrix::prompts;

namespace {

constexpr int kSlowMs = 5000;

// One remembered field: its key, the widget that shows it, its value for an empty store and a value that
// differs from it. Radio keys are read as the id of the checked radio in the widget's group.
struct Field
{
    const char *key;
    const char *object;
    QVariant fallback;
    QVariant changed;
};

// Every key but "Geometry" and "saveFolder", which have no widget. The changed values agree with the
// enabling rules, so that the handlers that fire while they are set leave them as set.
const QList<Field> &fields()
{
    static const QList<Field> all{
        {"host", "hostLineEdit", QStringLiteral("localhost"), QStringLiteral("saxs-server.example")},
        {"port", "portSpinBox", 8587, 9123},
        {"speed", "speedCheckBox", false, true},
        {"sspeed", "sspeedCheckBox", false, false},
        {"waxspath", "waxsDirLineEdit", QString(), QStringLiteral("/data/waxs run")},
        {"waxsPoniPath", "waxsPoniLineEdit", QString(), QStringLiteral("/cal/w.poni")},
        {"waxsBkgPath", "waxsBkgLineEdit", QString(), QStringLiteral("/bkg/a.edf;/bkg/b, c.edf")},
        {"waxsBkgCoef", "waxsBkgCoefSpinBox", 0.0, 0.125},
        {"saxspath", "saxsDirLineEdit", QString(), QStringLiteral("/data/saxs")},
        {"saxsPoniPath", "saxsPoniLineEdit", QString(), QStringLiteral("/cal/s.poni")},
        {"saxsMaskPath", "saxsMaskLineEdit", QString(), QStringLiteral("/masks/s.omsk")},
        {"waxsMaskPath", "waxsMaskLineEdit", QString(), QStringLiteral("/masks/w.msk")},
        {"saxsBkgPath", "saxsBkgLineEdit", QString(), QStringLiteral("/bkg/s.edf")},
        {"saxsBkgCoef", "saxsBkgCoefSpinBox", 0.0, 12.5},
        {"saxsAziStart", "saxsAziStartSpinBox", 0.0, 15.25},
        {"saxsAziStop", "saxsAziStopSpinBox", 0.0, 350.0},
        {"multiply", "multiplyLineEdit", QStringLiteral("1"), QStringLiteral("2.5e-1")},
        {"beamline1", "tarqRadio", 0, 1},
        {"outUnits1", "tthRadio", 0, 2},
        {"waxsNormalization", "comboNorm", QStringLiteral("Monitor"), QStringLiteral("Bkg")},
        {"extCheckbox", "extCheckBox", false, true},
        {"saxsDetector", "saxsDetectorComboBox", QStringLiteral("Pilatus"), QStringLiteral("Frelon")},
        {"waxsDetector", "waxsDetectorComboBox", QStringLiteral("Pilatus"), QStringLiteral("Frelon")},
        {"subdirCheckbox", "subdirCheckBox", false, true},
        {"ext", "extEdit", QString(), QStringLiteral(".cbf")},
        {"subdir", "subdirEdit", QString(), QStringLiteral("integrated")},
        {"multicolumn", "multiCheckBox", false, true},
        {"multicolumnName", "multiEdit", QStringLiteral("allfiles.out"), QStringLiteral("columns.dat")},
        {"saveEdf", "edfCheckBox", false, true},
        {"waxsAzimuth", "waxsAzimuthCheckBox", false, true},
        {"waxsAzimuthStart", "waxsAziStartSpinBox", 0.0, 30.0},
        {"waxsAzimuthStop", "waxsAziStopSpinBox", 0.0, 60.5},
        {"waxsAzimuthSlices", "waxsSlicesCheckBox", false, true},
        {"saxsAzimuth", "saxsAzimuthCheckBox", false, true},
        {"saxsAzimuthSlices", "saxsSlicesCheckBox", false, false},
        {"waxsRadial", "waxsRadialCheckBox", false, true},
        {"waxsRadialStart", "waxsRadStartSpinBox", 0.0, 1.5},
        {"waxsRadialStop", "waxsRadStopSpinBox", 0.0, 45.75},
        {"saxsRadialStart", "saxsRadStartSpinBox", 0.0, 0.25},
        {"saxsRadialStop", "saxsRadStopSpinBox", 0.0, 3.0},
        {"saxsRadial", "saxsRadialCheckBox", false, true},
        {"page", "tabWidget", 0, 2},
        {"waxsBkgStart", "spinWaxsBkgStart", 0.0, 2.5},
        {"waxsBkgStop", "spinWaxsBkgStop", 0.0, 99.5},
    };
    return all;
}

QWidget *widget(const QWidget &window, const char *name)
{
    auto *found = window.findChild<QWidget *>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

QVariant valueOf(const QWidget *w)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->text();
    if (const auto *box = qobject_cast<const QSpinBox *>(w))
        return box->value();
    if (const auto *box = qobject_cast<const QDoubleSpinBox *>(w))
        return box->value();
    if (const auto *box = qobject_cast<const QComboBox *>(w))
        return box->currentText();
    if (const auto *tabs = qobject_cast<const QTabWidget *>(w))
        return tabs->currentIndex();
    const auto *button = qobject_cast<const QAbstractButton *>(w);
    if (button->group())
        return button->group()->checkedId();
    return button->isChecked();
}

void setValue(QWidget *w, const QVariant &value)
{
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        edit->setText(value.toString());
    else if (auto *box = qobject_cast<QSpinBox *>(w))
        box->setValue(value.toInt());
    else if (auto *box = qobject_cast<QDoubleSpinBox *>(w))
        box->setValue(value.toDouble());
    else if (auto *box = qobject_cast<QComboBox *>(w))
        box->setCurrentIndex(box->findText(value.toString()));
    else if (auto *tabs = qobject_cast<QTabWidget *>(w))
        tabs->setCurrentIndex(value.toInt());
    else if (auto *button = qobject_cast<QAbstractButton *>(w); button->group())
        button->group()->button(value.toInt())->setChecked(true);
    else
        button->setChecked(value.toBool());
}

void setChangedValues(WOmbrix &window)
{
    for (const Field &field : fields())
        setValue(widget(window, field.object), field.changed);
}

// Compares every field of `window` with the `fallback` or `changed` column.
bool fieldsAre(const WOmbrix &window, QVariant Field::*column)
{
    bool same = true;
    for (const Field &field : fields()) {
        const QVariant shown = valueOf(widget(window, field.object));
        if (shown != field.*column) {
            qWarning("%s shows %s instead of %s", field.key, qPrintable(shown.toString()),
                     qPrintable((field.*column).toString()));
            same = false;
        }
    }
    return same;
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

struct FileDialogCall
{
    prompts::FileDialog kind;
    QString title;
    QString folder;
    QString filter;
};

// Answers the file dialogs with the queued paths (an empty one cancels) and records how they were opened.
class ScriptedDialogs
{
public:
    ScriptedDialogs() : m_hooks(makeHooks()) {}

    void answer(const QString &path) { m_answers.append(path); }
    const QList<FileDialogCall> &calls() const { return m_calls; }
    const QStringList &messages() const { return m_messages; }

private:
    prompts::Hooks makeHooks()
    {
        prompts::Hooks hooks;
        hooks.file = [this](prompts::FileDialog kind, const QString &title, const QString &folder,
                            const QString &filter) {
            m_calls.append({kind, title, folder, filter});
            const QString path = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
            return path.isEmpty() ? QStringList() : QStringList{path};
        };
        hooks.message = [this](prompts::Icon, const QString &title, const QString &text) {
            m_messages.append(title + QLatin1Char('|') + text);
        };
        return hooks;
    }

    QStringList m_answers;
    QList<FileDialogCall> m_calls;
    QStringList m_messages;
    prompts::ScopedHooks m_hooks;
};

void click(const WOmbrix &window, const char *button)
{
    QTest::mouseClick(qobject_cast<QPushButton *>(widget(window, button)), Qt::LeftButton);
}

// Every key of the per-user store, as text, so that values read back from the file compare with those
// still held in memory.
QMap<QString, QString> userStore()
{
    QSettings store;
    QMap<QString, QString> all;
    for (const QString &key : store.allKeys()) {
        const QVariant value = store.value(key);
        all.insert(key, value.userType() == QMetaType::QByteArray ? QString::fromLatin1(value.toByteArray().toHex())
                                                                  : value.toString());
    }
    return all;
}

// The main window's secondary windows of one class, in the order in which they were made.
template <typename T = QDialog> QList<T *> windowsOf(const WOmbrix &window, const char *className)
{
    QList<T *> found;
    for (QDialog *dialog : window.findChildren<QDialog *>())
        if (qstrcmp(dialog->metaObject()->className(), className) == 0)
            found.append(static_cast<T *>(dialog));
    return found;
}

} // namespace

class TestMainWindowSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

private slots:
    void initTestCase()
    {
        ombrix::test::failOnUnmatchedSlots();
        QCoreApplication::setOrganizationName(QStringLiteral("Marvek"));
        QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
        QVERIFY(m_dir.isValid());
    }

    void init() { QSettings().clear(); }

    void start_withEmptyStore_showsDefaultsAndSelectsTarq()
    {
        WOmbrix window;
        QSignalSpy beamline(&window, &WOmbrix::beamlineToggledSignal);
        window.start();
        QVERIFY(fieldsAre(window, &Field::fallback));
        const auto *tabs = qobject_cast<QTabWidget *>(widget(window, "tabWidget"));
        QVERIFY(!tabs->isTabEnabled(1));
        QVERIFY(tabs->isTabEnabled(2));
        QVERIFY(!widget(window, "multiEdit")->isEnabled());
        // The form selects Marvek; the default TARQ replaces it, and that is a change the link must hear.
        QCOMPARE(beamline.size(), 1);
        QCOMPARE(beamline.at(0).at(0).toString(), QStringLiteral("TARQ"));
        const QList<WMask *> editors = windowsOf<WMask>(window, "WMask");
        QCOMPARE(editors.size(), 2);
        for (const WMask *editor : editors)
            QCOMPARE(editor->beamline(), QStringLiteral("TARQ"));
    }

    // The start order as the user meets it: the remembered beamline reaches the editors and the link
    // even when the form already selects it, the link goes to the remembered server, and the priming sets
    // carry the remembered values of the main window and of the option dialogs.
    void start_fromAStoredSetUp_announcesTheBeamlineConnectsAndPrimes()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        QSettings store;
        store.setValue(QStringLiteral("WOmbrix/host"), QStringLiteral("127.0.0.1"));
        store.setValue(QStringLiteral("WOmbrix/port"), peer.port());
        store.setValue(QStringLiteral("WOmbrix/beamline1"), 1); // Marvek, as the form has it
        store.setValue(QStringLiteral("WOmbrix/waxspath"), QStringLiteral("/data/waxs"));
        store.setValue(QStringLiteral("WSOpts/checkBins"), true);
        store.setValue(QStringLiteral("WSOpts/spinBins"), 1500);
        store.sync();

        WOmbrix window;
        QStringList events;
        connect(&window, &WOmbrix::beamlineToggledSignal, this,
                [&](const QString &tag) { events.append(QStringLiteral("beamline ") + tag); });
        connect(&window, &WOmbrix::startServerSignal, this, [&](const QString &host, int port) {
            events.append(QStringLiteral("connect %1:%2").arg(host).arg(port));
        });
        connect(&window, &WOmbrix::runSignal, this, [&](const ombrix::Json &params, const QString &kind) {
            events.append(kind + QLatin1Char(' ') +
                          QString::fromStdString(params.value("beamline", "") + ' ' + params.value("path", "") + ' ' +
                                                 std::to_string(params.value("bins", -1)) + ' ' +
                                                 std::to_string(params.value("run", -1))));
        });
        window.start();
        QCOMPARE(events, (QStringList{
                             QStringLiteral("beamline Marvek"), QStringLiteral("connect 127.0.0.1:%1").arg(peer.port()),
                             QStringLiteral("saxs Marvek  1500 0"), QStringLiteral("waxs Marvek /data/waxs 1500 0")}));
        const QList<WMask *> editors = windowsOf<WMask>(window, "WMask");
        QCOMPARE(editors.size(), 2);
        for (const WMask *editor : editors)
            QCOMPARE(editor->beamline(), QStringLiteral("Marvek"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.isConnected(), kSlowMs);
        window.close();
    }

    // Escape in a field must not end the session: the main window closes only through its close button
    // and "Exit", which run the close sequence.
    void escape_leavesTheMainWindowOpen()
    {
        WOmbrix window;
        window.start();
        QSettings().clear();
        QTest::keyClick(widget(window, "hostLineEdit"), Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QVERIFY(QSettings().allKeys().isEmpty());
        window.close();
        QVERIFY(QSettings().childGroups().contains(QStringLiteral("WOmbrix")));
    }

    // "--load FILE" at start goes the way of "Load...": the fields take the file's values, and a file that
    // cannot be read is reported with Load's message while the window stays as the start left it.
    void loadSettingsFile_asLoadDoes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents"); // empty: no file at all
        QTest::addColumn<bool>("loaded");
        QTest::newRow("settings file") << QStringLiteral("demo.obx")
                                       << QByteArray("[WOmbrix]\nwaxspath=/demo/waxs\nport=9123\n") << true;
        QTest::newRow("missing file") << QStringLiteral("absent.obx") << QByteArray() << false;
        QTest::newRow("a folder") << QString() << QByteArray() << false;
    }
    void loadSettingsFile_asLoadDoes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(bool, loaded);
        ScriptedDialogs dialogs;
        const QString file = name.isEmpty() ? m_dir.path() : path(qPrintable(name));
        if (!contents.isEmpty())
            writeFile(file, contents);
        WOmbrix window;
        window.start();
        window.loadSettingsFile(file);
        QVERIFY(window.isVisible());
        QCOMPARE(valueOf(widget(window, "waxsDirLineEdit")),
                 QVariant(loaded ? QStringLiteral("/demo/waxs") : QString()));
        QCOMPARE(valueOf(widget(window, "portSpinBox")), QVariant(loaded ? 9123 : 8587));
        QCOMPARE(valueOf(widget(window, "hostLineEdit")), QVariant(QStringLiteral("localhost")));
        const QStringList failed{QStringLiteral("Load window settings|The window settings could not be read from ") +
                                 file + QLatin1Char('.')};
        QCOMPARE(dialogs.messages(), loaded ? QStringList() : failed);
    }

    void saveThenLoad_restoresFieldsGeometryAndTab()
    {
        ScriptedDialogs dialogs;
        const QString file = path("roundtrip.obx");
        QRect geometry;
        {
            WOmbrix window;
            setChangedValues(window);
            QVERIFY(fieldsAre(window, &Field::changed));
            // Inside the screen, which the window is kept on, however small the test platform's screen is.
            const QRect screen = window.screen()->availableGeometry();
            window.setGeometry(QRect(screen.topLeft() + QPoint(17, 23), screen.size() / 2));
            geometry = window.geometry();
            dialogs.answer(file);
            click(window, "saveButton");
        }
        WOmbrix window;
        dialogs.answer(file);
        click(window, "loadButton");
        QVERIFY(fieldsAre(window, &Field::changed));
        QCOMPARE(window.geometry(), geometry);
        QVERIFY(dialogs.messages().isEmpty());
    }

    void savedFile_holdsTheMainWindowSectionOnly()
    {
        ScriptedDialogs dialogs;
        const QString file = path("only.obx");
        // A file chosen for saving is replaced, so a section left in it by other means does not survive.
        writeFile(file, "[WSOpts]\nspinThreads=4\n[WOmbrix]\nstale=1\n");
        WOmbrix window;
        dialogs.answer(file);
        click(window, "saveButton");

        QSettings saved(file, QSettings::IniFormat);
        QCOMPARE(saved.childGroups(), QStringList{QStringLiteral("WOmbrix")});
        QVERIFY(saved.childKeys().isEmpty());
        saved.beginGroup(QStringLiteral("WOmbrix"));
        QStringList expected{QStringLiteral("Geometry"), QStringLiteral("saveFolder")};
        for (const Field &field : fields())
            expected.append(QLatin1String(field.key));
        QStringList keys = saved.childKeys();
        keys.sort();
        expected.sort();
        QCOMPARE(keys, expected);
        QCOMPARE(saved.value(QStringLiteral("speed")).toString(), QStringLiteral("false"));
        QVERIFY(saved.value(QStringLiteral("Geometry")).toByteArray().size() > 0);
    }

    void loadFile_missingKeysTakeTheirDefaults()
    {
        ScriptedDialogs dialogs;
        const QString file = path("sparse.obx");
        writeFile(file, "[WOmbrix]\nunknownKey=3\n");
        WOmbrix window;
        window.show();
        setChangedValues(window);
        dialogs.answer(file);
        click(window, "loadButton");
        QVERIFY(fieldsAre(window, &Field::fallback));
    }

    void loadFile_valuesPassThroughTheirWidgets_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QVariant>("shown");
        const auto row = [](const char *name, const char *line, const char *object, const QVariant &shown) {
            QTest::newRow(name) << QByteArray(line) << QByteArray(object) << shown;
        };
        row("port below range", "port=80", "portSpinBox", 1025);
        row("port above range", "port=70000", "portSpinBox", 65535);
        row("port not a number", "port=http", "portSpinBox", 8587);
        row("azimuth above 360", "waxsAzimuthStop=400", "waxsAziStopSpinBox", 360.0);
        row("coefficient rounded", "saxsBkgCoef=1.234567", "saxsBkgCoefSpinBox", 1.2346);
        row("number not finite", "saxsAziStart=nan", "saxsAziStartSpinBox", 0.0);
        row("flag not a boolean", "saveEdf=maybe", "edfCheckBox", false);
        row("flag written as 1", "saveEdf=1", "edfCheckBox", true);
        row("beamline id unknown", "beamline1=2", "tarqRadio", 0);
        row("beamline id marvek", "beamline1=1", "tarqRadio", 1);
        row("units id negative", "outUnits1=-1", "tthRadio", 0);
        row("units id text", "outUnits1=q", "tthRadio", 0);
        row("page unknown", "page=3", "tabWidget", 0);
        row("detector unknown", "saxsDetector=Eiger", "saxsDetectorComboBox", QString());
        row("normalization other case", "waxsNormalization=bkg", "comboNorm", QString());
        row("host stored empty", "host=", "hostLineEdit", QString());
        row("text with comma", "waxspath=\"/a, b\"", "waxsDirLineEdit", QStringLiteral("/a, b"));
    }
    void loadFile_valuesPassThroughTheirWidgets()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, object);
        QFETCH(QVariant, shown);
        ScriptedDialogs dialogs;
        const QString file = path("values.obx");
        writeFile(file, "[WOmbrix]\n" + line + '\n');
        WOmbrix window;
        window.show();
        setChangedValues(window);
        dialogs.answer(file);
        click(window, "loadButton");
        QCOMPARE(valueOf(widget(window, object.constData())), shown);
    }

    void saveFolder_followsTheChosenNames()
    {
        ScriptedDialogs dialogs;
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("sets/b")));
        const QString saved = path("sets/b/beamtime.settings"); // no extension is added
        const QString resaved = path("resaved.obx");
        const QString withFolder = path("with-folder.obx");
        const QString withoutFolder = path("without-folder.obx");
        writeFile(withFolder, "[WOmbrix]\nsaveFolder=/elsewhere/kept\n");
        writeFile(withoutFolder, "[WOmbrix]\nhost=h\n");
        WOmbrix window;
        const auto remembered = [](const QString &file) {
            return QSettings(file, QSettings::IniFormat).value(QStringLiteral("WOmbrix/saveFolder")).toString();
        };

        dialogs.answer(QString()); // cancelled: nothing written, nothing remembered
        click(window, "saveButton");
        dialogs.answer(saved);
        click(window, "saveButton");
        QCOMPARE(remembered(saved), path("sets/b"));
        dialogs.answer(QString());
        click(window, "loadButton");
        QCOMPARE(valueOf(widget(window, "hostLineEdit")), QVariant(QStringLiteral("localhost")));
        // A loaded file's own folder is not remembered: the folder that the file holds is.
        dialogs.answer(withFolder);
        click(window, "loadButton");
        dialogs.answer(resaved);
        click(window, "saveButton");
        QCOMPARE(remembered(resaved), m_dir.path());
        dialogs.answer(withoutFolder);
        click(window, "loadButton");
        dialogs.answer(QString());
        click(window, "loadButton");

        const QString saveTitle = QStringLiteral("Save window settings...");
        const QString loadTitle = QStringLiteral("Load window settings...");
        const QList<std::pair<QString, QString>> expected{
            {saveTitle, QString()},
            {saveTitle, QString()},
            {loadTitle, path("sets/b")},
            {loadTitle, path("sets/b")},
            {saveTitle, QStringLiteral("/elsewhere/kept")},
            {loadTitle, m_dir.path()},
            {loadTitle, QString()},
        };
        QCOMPARE(dialogs.calls().size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const FileDialogCall &call = dialogs.calls().at(i);
            QCOMPARE(call.title, expected.at(i).first);
            QCOMPARE(call.folder, expected.at(i).second);
            QCOMPARE(call.filter, QStringLiteral("Ombrix settings (*.obx)"));
            QCOMPARE(call.kind,
                     call.title == saveTitle ? prompts::FileDialog::SaveFile : prompts::FileDialog::OpenFile);
        }
    }

    void saveFile_unwritable_isReported()
    {
        ScriptedDialogs dialogs;
        WOmbrix window;
        // A file stands where the folder of the chosen name should be.
        writeFile(path("blocker"), "not a folder\n");
        const QString blocked = path("blocker/x.obx");
        dialogs.answer(blocked);
        click(window, "saveButton");
        QCOMPARE(dialogs.messages(), QStringList{QStringLiteral("Save window settings|The window settings could "
                                                                "not be written to ") +
                                                 blocked + QLatin1Char('.')});
    }

    void loadFile_unreadable_isReportedAndChangesNothing()
    {
        ScriptedDialogs dialogs;
        WOmbrix window;
        window.show();
        setChangedValues(window);
        dialogs.answer(m_dir.path()); // a folder cannot be read as a file, even by a privileged user
        click(window, "loadButton");
        QCOMPARE(dialogs.messages(), QStringList{QStringLiteral("Load window settings|The window settings could "
                                                                "not be read from ") +
                                                 m_dir.path() + QLatin1Char('.')});
        QVERIFY(fieldsAre(window, &Field::changed));
    }

    void load_sendsSpeedSetsWhenTheyDiffer_butKeepsTheLink()
    {
        ScriptedDialogs dialogs;
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        QList<std::pair<QString, QString>> emitted;
        connect(&window, &WOmbrix::runSignal, this, [&](const ombrix::Json &params, const QString &kind) {
            emitted.append({kind, QString::fromStdString(params.dump())});
        });
        setValue(widget(window, "hostLineEdit"), QStringLiteral("127.0.0.1"));
        setValue(widget(window, "portSpinBox"), peer.port());
        click(window, "runServerButton");
        QTRY_VERIFY_WITH_TIMEOUT(peer.isConnected(), kSlowMs);

        // Speed is applied before super speed, which it enables, so the second pair carries super speed
        // as ticked. The stored "Multicolumn" comes later and is ticked as stored, though super speed
        // keeps it disabled.
        const QString fastest = path("fastest.obx");
        writeFile(fastest, "[WOmbrix]\nhost=elsewhere.example\nport=2000\nspeed=true\nsspeed=true\nmulticolumn=true\n");
        dialogs.answer(fastest);
        click(window, "loadButton");
        const QString speed = QStringLiteral(R"({"speed":true,"sspeed":false})");
        const QString both = QStringLiteral(R"({"speed":true,"sspeed":true})");
        using Sets = QList<std::pair<QString, QString>>;
        const QString saxs = QStringLiteral("saxs");
        const QString waxs = QStringLiteral("waxs");
        QCOMPARE(emitted, (Sets{{saxs, speed}, {waxs, speed}, {saxs, both}, {waxs, both}}));
        QCOMPARE(valueOf(widget(window, "hostLineEdit")), QVariant(QStringLiteral("elsewhere.example")));
        QCOMPARE(valueOf(widget(window, "multiCheckBox")), QVariant(true));
        QVERIFY(!widget(window, "multiCheckBox")->isEnabled());
        const QByteArray saxsLine = R"({"saxs": {"speed": true, "sspeed": true}})"
                                    "\r\n";
        const QByteArray waxsLine = R"({"waxs": {"speed": true, "sspeed": true}})"
                                    "\r\n";
        QTRY_VERIFY_WITH_TIMEOUT(peer.lines().contains(waxsLine), kSlowMs);
        QCOMPARE(peer.lines().indexOf(saxsLine), peer.lines().indexOf(waxsLine) - 1);

        // The same values again change nothing, so nothing is sent; a file without super speed sends the
        // pair once more.
        dialogs.answer(fastest);
        click(window, "loadButton");
        QCOMPARE(emitted.size(), 4);
        const QString fast = path("fast.obx");
        writeFile(fast, "[WOmbrix]\nspeed=true\n");
        dialogs.answer(fast);
        click(window, "loadButton");
        QCOMPARE(emitted.mid(4), (Sets{{saxs, speed}, {waxs, speed}}));
        // The fields named another server, but the link stays with the one it has.
        QTest::qWait(1200);
        QVERIFY(peer.isConnected());
        QCOMPARE(peer.connectionCount(), 1);
    }

    void restart_keepsEveryWindowsSettings()
    {
        // Values of the other windows that differ from their defaults, given to the first run through the
        // store; the main window's fields are changed through its widgets.
        const QMap<QString, QString> given{
            {QStringLiteral("WSOpts/spinThreads"), QStringLiteral("7")},
            {QStringLiteral("WSaxsParams/params"),
             QStringLiteral(R"({"concentration": 2.5, "thickness": 0.125, "calibration": 3.0})")},
            {QStringLiteral("WDarkSAXS/spline"), QStringLiteral("/cal/saxs.spline")},
            {QStringLiteral("WDarkWAXS/darksample"), QStringLiteral("/dark/w1.edf;/dark/w2.edf")},
            {QStringLiteral("WUpdates/announced"), QStringLiteral("2031.1.2.3")},
            {QStringLiteral("WMask/less"), QStringLiteral("-2")},
            {QStringLiteral("WMask/folder"), QStringLiteral("/frames/masks")},
        };
        for (auto it = given.begin(); it != given.end(); ++it)
            QSettings().setValue(it.key(), it.value());

        QMap<QString, QString> first;
        QList<QRect> geometries;
        {
            WOmbrix window;
            window.start();
            setChangedValues(window);
            // The plot windows and the mask editors (which share one geometry) are moved well below the top
            // of the screen: Qt moves a restored window whose title bar would be off the screen.
            const QList<QDialog *> movable = windowsOf(window, "WPlot") + windowsOf(window, "WMask");
            QCOMPARE(movable.size(), 4);
            for (QDialog *moved : movable) {
                moved->setGeometry(QRect(QPoint(40, 60), moved->size() + QSize(31, 17)));
                geometries.append(moved->geometry());
            }
            // Whatever survives must have been restored and then saved again by its own window.
            QSettings().clear();
            window.close();
            first = userStore();
        }
        for (auto it = given.begin(); it != given.end(); ++it)
            QCOMPARE(first.value(it.key()), it.value());
        for (const char *group : {"WOmbrix", "WSOpts", "WSaxsParams", "WDarkSAXS", "WDarkWAXS", "WPlotWAXS",
                                  "WPlotSAXS", "WUpdates", "WMask"})
            QVERIFY2(QSettings().childGroups().contains(QLatin1String(group)), group);

        WOmbrix window;
        window.start();
        QVERIFY(fieldsAre(window, &Field::changed));
        for (const char *name : {"waxsSlicesCheckBox", "waxsAziStartSpinBox", "waxsAziStopSpinBox", "multiEdit",
                                 "waxsRadStopSpinBox", "spinWaxsBkgStop", "waxsDarkFilesButton"})
            QVERIFY2(widget(window, name)->isEnabled(), name);
        QList<QRect> restored;
        for (const QDialog *moved : windowsOf(window, "WPlot") + windowsOf(window, "WMask"))
            restored.append(moved->geometry());
        QCOMPARE(restored, geometries);
        QSettings().clear();
        window.close();
        const QMap<QString, QString> second = userStore();
        for (auto it = first.begin(); it != first.end(); ++it)
            QVERIFY2(second.value(it.key(), QStringLiteral("(absent)")) == it.value(), qPrintable(it.key()));
        QCOMPARE(second.keys(), first.keys());
    }
};

QTEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindow_settings.moc"
