// The SAXS and WAXS tabs and the run controls of the Server tab, driven through their object names
// offscreen: the request lines that a real loopback server receives (against hand-written fixtures), the
// error boxes, every enabling rule, the job state display, the file pickers, the clear buttons and the
// windows that the tabs open.
#include "connector.h"
#include "prompts.h"
#include "slotwarnings.h"
#include "testpeer.h"
#include "wmask.h"
#include "wombrixc.h"
#include "wplot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using ombrix::test::TestPeer;
namespace prompts = ombrix::prompts;

namespace {

// An upper limit for waiting on the loopback link, in milliseconds. The waits end as soon as their
// condition holds, so a generous limit costs time in failing runs only.
constexpr int kSlowMs = 5000;

// Searches all levels below the parent for an object with this type and name. A wrong name ends
// the program with a message that gives both, so callers use the pointer without checking it. The
// parent keeps the ownership.
template <typename T = QWidget> T *child(const QObject &parent, const char *name)
{
    T *object = parent.findChild<T *>(QString::fromLatin1(name));
    if (!object)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return object;
}

// The dialogs are descendants of the main window, so they can be found and filled while they are
// hidden.
QDialog *dialog(const WOmbrix &window, const char *name)
{
    return child<QDialog>(window, name);
}

// Works on disabled fields too, which the tests use to put text into the field of an unticked
// option. Setting a text this way emits textChanged but not textEdited.
void setText(const QObject &parent, const char *name, const QString &text)
{
    child<QLineEdit>(parent, name)->setText(text);
}

// Serves the QDoubleSpinBox fields. The integer boxes, such as portSpinBox, are another type, for
// which child() would find nothing here, so the tests set them directly.
void setValue(const QObject &parent, const char *name, double value)
{
    child<QDoubleSpinBox>(parent, name)->setValue(value);
}

// Emits toggled if the state changes, and never clicked. It also works on a disabled button. Where
// a handler of clicked matters, the tests use click() instead.
void setChecked(const QObject &parent, const char *name, bool checked)
{
    child<QAbstractButton>(parent, name)->setChecked(checked);
}

// Selects by the visible text, so a test does not depend on the position of an entry. An unknown
// text has to stop the test, because index -1 would just clear the selection. Choosing the entry
// that is already selected emits no change.
void choose(const QObject &parent, const char *name, const QString &text)
{
    auto *box = child<QComboBox>(parent, name);
    const int index = box->findText(text);
    if (index < 0)
        qFatal("%s has no entry %s", name, qPrintable(text));
    box->setCurrentIndex(index);
}

// A disabled button ignores click(), so a test that relies on the effect also relies on the button
// being enabled. On a check box this is a toggle, and the result depends on the state before.
void click(const QObject &parent, const char *name)
{
    child<QAbstractButton>(parent, name)->click();
}

// Goes through the dialog's own button box, so it takes the same path as a user's OK, although the
// dialog need not be open. The search starts at the dialog because other dialogs may have a box of
// the same name.
void pressOk(QDialog *dialog)
{
    child<QDialogButtonBox>(*dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
}

// The macro is a string literal that the compiler joins with "/requests/". Empty lines are
// dropped, so the line feed at the end of a fixture does not add an empty request to the expected
// list.
QList<QByteArray> fixtureLines(const char *name)
{
    QFile file(QStringLiteral(OMBRIX_TEST_DATA "/requests/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the fixture %s", name);
    QList<QByteArray> lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(line);
    return lines;
}

// The job requests among what the peer received (it also gets the first and the state requests), each
// without its CR LF; a request that does not end in CR LF keeps its line feed, so a comparison shows it.
QList<QByteArray> jobLines(const TestPeer &peer)
{
    QList<QByteArray> lines;
    for (QByteArray line : peer.lines()) {
        // Job requests are recognized by their first key, which is the kind of the job. A request
        // that starts with another key is left out, so the tests need not know how many of those
        // were sent in the meantime.
        if (!line.startsWith("{\"saxs\"") && !line.startsWith("{\"waxs\""))
            continue;
        if (line.endsWith("\r\n"))
            line.chop(2);
        lines.append(line);
    }
    return lines;
}

// Points the window at the peer, presses the run button of the Server tab and waits for the first
// line to arrive, since only that proves the link works. It returns false after the time limit, so
// callers check it with QVERIFY.
bool connectTo(WOmbrix &window, TestPeer &peer)
{
    setText(window, "hostLineEdit", QStringLiteral("127.0.0.1"));
    child<QSpinBox>(window, "portSpinBox")->setValue(peer.port());
    click(window, "runServerButton");
    return QTest::qWaitFor([&] { return !peer.lines().isEmpty(); }, kSlowMs);
}

// Takes the value without testing that there is one, so the text has to be complete JSON. The
// shortest state in use is "{}".
ombrix::Json stateOf(const QByteArray &text)
{
    return ombrix::wire::parseLine(text.toStdString()).value();
}

// The text that a label's tooltip shows; a tooltip with tags would be shown as rich text.
QString toolTipShown(const QLabel *label)
{
    const QString tip = label->toolTip();
    if (!Qt::mightBeRichText(tip))
        return tip;
    // Rendering the tooltip undoes its escaping: "&lt;b&gt;" comes back as "<b>". If the window
    // set a path with tags unescaped, the tags would disappear here and the comparison with the
    // original text would fail.
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Gives the text used on the wire, so a string keeps its quotes: an empty flood file is compared
// with two quote characters, not with an empty text.
QString jsonText(const ombrix::Json &value)
{
    return QString::fromStdString(ombrix::wire::toJsonText(value));
}

// One message box as it was requested, kept in place of showing it.
struct Message
{
    prompts::Icon icon;
    QString title;
    QString text;
};

// One file dialog as it was requested. The folder is the start location passed to the dialog,
// which for masks is the path of a file.
struct FileQuestion
{
    prompts::FileDialog kind;
    QString title;
    QString folder;
    QString filter;
};

// Answers every box and file dialog, and keeps what was asked.
class Answers
{
public:
    // hooks() captures this object, so an Answers has to stay where it was created, for as long as
    // its hooks are in use.
    Answers() : m_hooks(hooks()) {}

    QList<Message> messages;
    QList<FileQuestion> questions;
    // Given as the answer to each file dialog and not used up by it. An empty list stands for a
    // cancelled dialog.
    QStringList nextFiles;

private:
    prompts::Hooks hooks()
    {
        prompts::Hooks hooks;
        hooks.message = [this](prompts::Icon icon, const QString &title, const QString &text) {
            messages.append({icon, title, text});
        };
        hooks.file = [this](prompts::FileDialog kind, const QString &title, const QString &folder,
                            const QString &filter) {
            questions.append({kind, title, folder, filter});
            // The answer is always a list, also for the dialogs that pick one folder or one file.
            // The tests put one entry into it in those cases.
            return nextFiles;
        };
        return hooks;
    }

    // Declared last on purpose of order: members are built from top to bottom and destroyed in
    // reverse, so the lists that the hooks write to exist before the hooks do and outlive them.
    prompts::ScopedHooks m_hooks;
};

} // namespace

// Each test builds its own window, and those that look at requests also listen with their own
// peer. The two static functions below are not slots, so Qt Test does not run them as tests.
class TestRunControl : public QObject
{
    Q_OBJECT

    // The WAXS form of waxs_full.jsonl. The speed box is ticked here, before the link is up, so that its
    // speed requests are dropped.
    static void fillWaxs(WOmbrix &window)
    {
        setText(window, "waxsDirLineEdit", QStringLiteral("/nonexistent/ombrix/waxs"));
        setText(window, "waxsPoniLineEdit", QStringLiteral("/nonexistent/ombrix/waxs.poni"));
        setValue(window, "waxsBkgCoefSpinBox", 0.25);
        // The text splits into five parts at its four semicolons. One is empty, one holds blanks
        // and the last is empty again, so two paths are left, and the second loses its leading
        // blank.
        setText(window, "waxsBkgLineEdit", QStringLiteral("/nonexistent/b1.edf; /nonexistent/b2.edf;;  ;"));
        setText(window, "waxsMaskLineEdit", QStringLiteral("/nonexistent/ombrix/waxs.omsk"));
        // A typed number travels as a float, so this "2" is 2.0 in the request, by the rule for
        // Multiply.
        setText(window, "multiplyLineEdit", QStringLiteral("2"));
        setChecked(window, "extCheckBox", true);
        setText(window, "extEdit", QStringLiteral("dat"));
        setText(window, "subdirEdit", QStringLiteral("ignored while unticked"));
        setChecked(window, "multiCheckBox", true);
        // The option is ticked but has no name, which is the case where the fallback name for the
        // multicolumn file applies.
        setText(window, "multiEdit", QString());
        setChecked(window, "edfCheckBox", true);
        // The range is ticked before its values and before "slices", in the order a user needs,
        // since the boxes of an unticked range are disabled.
        setChecked(window, "waxsAzimuthCheckBox", true);
        setValue(window, "waxsAziStartSpinBox", 10.5);
        setValue(window, "waxsAziStopSpinBox", 350);
        setChecked(window, "waxsSlicesCheckBox", true);
        setChecked(window, "waxsRadialCheckBox", true);
        setValue(window, "waxsRadStartSpinBox", 1.25);
        setValue(window, "waxsRadStopSpinBox", 60);
        // "Bkg" is the normalization that enables the range, so the two values below belong to
        // fields that are in use.
        choose(window, "comboNorm", QStringLiteral("Bkg"));
        setValue(window, "spinWaxsBkgStart", 0.5);
        setValue(window, "spinWaxsBkgStop", 99.99);
        // Clicks are used for these buttons so that handlers of clicked run as well as those of
        // toggled. The change of beamline disables the SAXS tab and leaves the WAXS tab usable.
        click(window, "tarqRadio");
        click(window, "aRadio");
        click(window, "speedCheckBox");

        QDialog *options = dialog(window, "wsopts");
        // All nine boxes of the dialog are set, also those that are to be off, so the request does
        // not depend on the defaults of the dialog.
        setChecked(*options, "checkPol", true);
        child<QDoubleSpinBox>(*options, "spinPol")->setValue(0.99);
        setChecked(*options, "checkThreads", true);
        child<QSpinBox>(*options, "spinThreads")->setValue(4);
        setChecked(*options, "checkBins", true);
        child<QSpinBox>(*options, "spinBins")->setValue(1000);
        setChecked(*options, "checkABins", false);
        setChecked(*options, "checkSA", true);
        setChecked(*options, "checkQelsin", false);
        setChecked(*options, "checkDouble", true);
        setChecked(*options, "checkCake", false);
        setChecked(*options, "checkChi", true);
        // Comes after the last option, so that a single OK covers all of them.
        pressOk(options);

        // Choosing Frelon makes the WAXS corrections dialog take these fields without its OK.
        QDialog *dark = dialog(window, "wWaxsDark");
        // These fields have to be filled before the detector is chosen at the end of this
        // function, because the dialog reads them at that moment. A text entered after the choice
        // would be missing from the request.
        setText(*dark, "bkgLineEdit", QStringLiteral("/nonexistent/dark/bkg1.edf;/nonexistent/dark/bkg2.edf"));
        setText(*dark, "sampleLineEdit", QStringLiteral("/nonexistent/dark/s.edf"));
        setText(*dark, "floodLineEdit", QStringLiteral("/nonexistent/flood.edf"));
        setText(*dark, "splineLineEdit", QStringLiteral("/nonexistent/distortion.spline"));
        setChecked(*dark, "incidenceCheckBox", true);
        choose(window, "waxsDetectorComboBox", QStringLiteral("Frelon"));
    }

    // The SAXS form of saxs_full.jsonl.
    static void fillSaxs(WOmbrix &window)
    {
        // The beamline goes to TARQ and back, which disables the SAXS tab and enables it again.
        // The request that follows is therefore built after a real change of beamline and not from
        // the initial state.
        click(window, "tarqRadio");
        click(window, "marvekRadio");
        setText(window, "saxsDirLineEdit", QStringLiteral("/nonexistent/ombrix/saxs"));
        setText(window, "saxsPoniLineEdit", QStringLiteral("/nonexistent/ombrix/saxs.poni"));
        setValue(window, "saxsBkgCoefSpinBox", 1.5);
        setChecked(window, "saxsAzimuthCheckBox", true);
        setValue(window, "saxsAziStartSpinBox", 30);
        setValue(window, "saxsAziStopSpinBox", 200);
        setValue(window, "saxsRadStopSpinBox", 0);
        // extCheckBox is not ticked in this form, so this text must not show up in the request.
        // The subdir option below is the opposite case, with both tick and text.
        setText(window, "extEdit", QStringLiteral("ignored while unticked"));
        setChecked(window, "subdirCheckBox", true);
        setText(window, "subdirEdit", QStringLiteral("processed"));
        setChecked(window, "multiCheckBox", true);
        setText(window, "multiEdit", QStringLiteral("sum.out"));
        // The WAXS tab's Multiply and normalization play no part in SAXS requests.
        setText(window, "multiplyLineEdit", QStringLiteral("7"));
        choose(window, "comboNorm", QStringLiteral("Bkg"));

        QDialog *options = dialog(window, "wsopts");
        // Compared with fillWaxs(), seven of the nine boxes are set the other way round;
        // checkABins and checkSA are the same in both. Together the two requests cover the on and
        // off states of those seven options.
        setChecked(*options, "checkPol", false);
        setChecked(*options, "checkThreads", false);
        setChecked(*options, "checkBins", false);
        setChecked(*options, "checkABins", false);
        setChecked(*options, "checkSA", true);
        setChecked(*options, "checkQelsin", true);
        setChecked(*options, "checkDouble", false);
        setChecked(*options, "checkCake", true);
        setChecked(*options, "checkChi", false);
        pressOk(options);

        // There and back: the corrections dialog re-reads its (empty) fields, so it holds lists now.
        choose(window, "saxsDetectorComboBox", QStringLiteral("Frelon"));
        choose(window, "saxsDetectorComboBox", QStringLiteral("Pilatus"));
    }

private slots:
    // Runs once before all tests, so the process-wide settings made here are in place before the
    // first window is built.
    void initTestCase()
    {
        ombrix::test::failOnUnmatchedSlots();
        // QSignalSpy keeps signal arguments as QVariants and needs the type to be known to the
        // meta-type system. Without this, the sets carried by runSignal could not be read back
        // with value<ombrix::Json>().
        qRegisterMetaType<ombrix::Json>();
        // These two names decide which store a default QSettings object opens, so they have to be
        // set before init() clears it.
        QCoreApplication::setOrganizationName(QStringLiteral("Marvek"));
        QCoreApplication::setApplicationName(QStringLiteral("ombrix"));
    }

    // Runs before each test and also before each data row. A window therefore never starts with
    // values saved by an earlier one, and tests may rely on the default state of its fields.
    void init() { QSettings().clear(); }

    void fullRequests_matchTheFixtures_data()
    {
        QTest::addColumn<bool>("waxs");
        QTest::addColumn<QString>("fixture");
        QTest::newRow("WAXS") << true << QStringLiteral("waxs_full.jsonl");
        QTest::newRow("SAXS") << false << QStringLiteral("saxs_full.jsonl");
    }
    void fullRequests_matchTheFixtures()
    {
        QFETCH(bool, waxs);
        QFETCH(QString, fixture);
        // Boxes are recorded instead of shown, so an unexpected error cannot block the test in a
        // modal dialog. The last line of the test checks that there was none.
        const Answers answers;
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        // The form is filled while the link is down. Requests caused by the filling itself are
        // dropped, and the run started below is the one job request left to compare.
        waxs ? fillWaxs(window) : fillSaxs(window);
        QVERIFY(connectTo(window, peer));
        click(window, waxs ? "runWaxsButton" : "runSaxsButton");
        const QList<QByteArray> expected = fixtureLines(qPrintable(fixture));
        // Compares the complete list, so an additional job line fails as well as a wrong one.
        // Bytes are compared, which covers the member order and the number format too.
        QTRY_COMPARE_WITH_TIMEOUT(jobLines(peer), expected, kSlowMs);
        QVERIFY(answers.messages.isEmpty());
    }

    void start_primesSaxsThenWaxsWithRunZero()
    {
        const Answers answers;
        TestPeer peer;
        QVERIFY(peer.listen());
        const QList<QByteArray> expected = fixtureLines("priming.jsonl");
        WOmbrix window;
        // The spy has to exist before start() is called, because the priming signals are emitted
        // during that call.
        QSignalSpy sent(&window, &WOmbrix::runSignal);
        window.start();
        // With an empty store nothing but the priming goes out, and the empty fields raise no box.
        QVERIFY(answers.messages.isEmpty());
        QCOMPARE(sent.size(), 2);
        for (int i = 0; i < 2; ++i) {
            ombrix::Json request = ombrix::Json::object();
            // The signal carries the set first and the kind second. The request on the wire is an
            // object with the kind as its one key and the set as its value, so it is put together
            // in the same way here before it is compared.
            request[sent.at(i).at(1).toString().toStdString()] = sent.at(i).at(0).value<ombrix::Json>();
            QCOMPARE(QByteArray::fromStdString(ombrix::wire::toJsonText(request)), expected.at(i));
        }
        // Right after start the link is not up yet; the same sets reach a server that is already there.
        QVERIFY(connectTo(window, peer));
        // The argument 0 asks for a priming run, which skips the check for folder and poni file.
        // Both are empty in this window, so an ordinary run would end in the error box and send
        // nothing.
        window.on_runSaxsButton_clicked(0);
        window.on_runWaxsButton_clicked(0);
        QTRY_COMPARE_WITH_TIMEOUT(jobLines(peer), expected, kSlowMs);
    }

    void stopAndSpeed_sendTheirSetsInOrder()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        QVERIFY(connectTo(window, peer));
        // Super speed depends on speed, which is not ticked in a fresh window.
        QVERIFY(!child(window, "sspeedCheckBox")->isEnabled());

        // A running job shows its Stop button.
        window.showWaxsState(stateOf(R"({"running": true})"));
        window.showSaxsState(stateOf(R"({"running": true})"));
        // The tabs are Server at index 0, SAXS at 1 and WAXS at 2. The tab is changed first so
        // that the button is on the visible page when it is clicked.
        child<QTabWidget>(window, "tabWidget")->setCurrentIndex(2);
        click(window, "stopWaxsButton");
        child<QTabWidget>(window, "tabWidget")->setCurrentIndex(1);
        click(window, "stopSaxsButton");
        const QList<QByteArray> stops = fixtureLines("stop.jsonl");
        // The WAXS stop was clicked first, and the lists are compared in order, so the fixture has
        // to hold the WAXS line before the SAXS line. Waiting here separates a failure of the
        // stops from one of the speed requests.
        QTRY_COMPARE_WITH_TIMEOUT(jobLines(peer), stops, kSlowMs);

        child<QTabWidget>(window, "tabWidget")->setCurrentIndex(0);
        click(window, "speedCheckBox");
        QVERIFY(child(window, "sspeedCheckBox")->isEnabled());
        click(window, "sspeedCheckBox");
        // Super speed and the multicolumn output exclude each other in the window. The box is
        // enabled again below, once super speed is off.
        QVERIFY(!child(window, "multiCheckBox")->isEnabled());
        // Unticking speed unticks super speed first, whose own handler sends its pair before speed's.
        click(window, "speedCheckBox");
        QVERIFY(!child<QCheckBox>(window, "sspeedCheckBox")->isChecked());
        QVERIFY(!child(window, "sspeedCheckBox")->isEnabled());
        QVERIFY(child(window, "multiCheckBox")->isEnabled());
        // The peer keeps all it has received, so the expected list starts with the stops again,
        // followed by the speed requests.
        QTRY_COMPARE_WITH_TIMEOUT(jobLines(peer), stops + fixtureLines("speed.jsonl"), kSlowMs);
    }

    void run_refusesIncompleteFields_data()
    {
        QTest::addColumn<bool>("waxs");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("poni");
        QTest::addColumn<QString>("multiply");
        QTest::addColumn<QString>("text");
        const QString missing = QStringLiteral("You have to set folder and poni file, at least.");
        const QString notANumber = QStringLiteral("Multiply has to be a number written with \".\" as the decimal "
                                                  "point, such as 2 or 1.5e-3, or empty for 1.");
        const QString folder = QStringLiteral("/data");
        const QString poni = QStringLiteral("/data/g.poni");
        QTest::newRow("SAXS without both") << false << QString() << QString() << QString() << missing;
        QTest::newRow("SAXS without poni") << false << folder << QString() << QString() << missing;
        QTest::newRow("SAXS without folder") << false << QString() << poni << QString() << missing;
        QTest::newRow("WAXS without both") << true << QString() << QString() << QString() << missing;
        // Two things are wrong in this row, the folder is missing and Multiply is "-". The box has
        // to name the missing folder, which fixes the order of the checks: the paths first, then
        // the number.
        QTest::newRow("WAXS without folder") << true << QString() << poni << QStringLiteral("-") << missing;
        QTest::newRow("WAXS Multiply -") << true << folder << poni << QStringLiteral("-") << notANumber;
        QTest::newRow("WAXS Multiply 1e") << true << folder << poni << QStringLiteral("1e") << notANumber;
        QTest::newRow("WAXS Multiply comma") << true << folder << poni << QStringLiteral("1,5") << notANumber;
    }
    void run_refusesIncompleteFields()
    {
        QFETCH(bool, waxs);
        QFETCH(QString, folder);
        QFETCH(QString, poni);
        QFETCH(QString, multiply);
        QFETCH(QString, text);
        const Answers answers;
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        QVERIFY(connectTo(window, peer));
        const char *prefix = waxs ? "waxs" : "saxs";
        // The object names on the two tabs differ in their prefix, so "waxs" and "DirLineEdit"
        // give "waxsDirLineEdit".
        setText(window, qPrintable(QLatin1String(prefix) + QStringLiteral("DirLineEdit")), folder);
        setText(window, qPrintable(QLatin1String(prefix) + QStringLiteral("PoniLineEdit")), poni);
        setText(window, "multiplyLineEdit", multiply);
        child<QTabWidget>(window, "tabWidget")->setCurrentIndex(waxs ? 2 : 1);
        click(window, waxs ? "runWaxsButton" : "runSaxsButton");

        // One click on Run must raise exactly one box, even when both the folder and the poni file
        // are missing.
        QCOMPARE(answers.messages.size(), 1);
        QCOMPARE(answers.messages.at(0).icon, prompts::Icon::Critical);
        QCOMPARE(answers.messages.at(0).title, waxs ? QStringLiteral("WAXS Error") : QStringLiteral("SAXS Error"));
        QCOMPARE(answers.messages.at(0).text, text);
        // The refused text stays in its field, so the user can correct it. It is neither cleared
        // nor replaced by 1.
        QCOMPARE(child<QLineEdit>(window, "multiplyLineEdit")->text(), multiply);
        // Requests leave in order on one link: a stop that arrives first proves the run sent nothing.
        child<QAbstractButton>(window, waxs ? "stopWaxsButton" : "stopSaxsButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(jobLines(peer).size(), 1, kSlowMs);
        // Had the run been sent, its line would have come first, and a run set has no "stop" key.
        QVERIFY(jobLines(peer).at(0).contains("\"stop\""));
    }

    void detector_enablesDarkFilesForFrelonAndAppliesTheDialog_data()
    {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("dark");
        // The dialog of the other kind, which must not react to this combo box.
        QTest::addColumn<QString>("other");
        QTest::newRow("SAXS") << QStringLiteral("saxsDetectorComboBox") << QStringLiteral("darkFilesButton")
                              << QStringLiteral("wSaxsDark") << QStringLiteral("wWaxsDark");
        QTest::newRow("WAXS") << QStringLiteral("waxsDetectorComboBox") << QStringLiteral("waxsDarkFilesButton")
                              << QStringLiteral("wWaxsDark") << QStringLiteral("wSaxsDark");
    }
    void detector_enablesDarkFilesForFrelonAndAppliesTheDialog()
    {
        QFETCH(QString, combo);
        QFETCH(QString, button);
        QFETCH(QString, dark);
        QFETCH(QString, other);
        WOmbrix window;
        QWidget *darkFiles = child(window, qPrintable(button));
        // The detector selected in a fresh window needs no dark files, so the button is disabled
        // until Frelon is chosen.
        QVERIFY(!darkFiles->isEnabled());
        QDialog *corrections = dialog(window, qPrintable(dark));
        QDialog *otherCorrections = dialog(window, qPrintable(other));
        QSignalSpy applied(corrections, &QDialog::accepted);
        // Frelon comes first and Pilatus second, so the button is checked being enabled and then
        // disabled. The flood field gets a new text before each choice, which makes it possible to
        // tell below which of the two choices was read last.
        for (const QString &detector : {QStringLiteral("Frelon"), QStringLiteral("Pilatus")}) {
            setText(*corrections, "floodLineEdit", detector + QStringLiteral(".edf"));
            setText(*otherCorrections, "floodLineEdit", QStringLiteral("other.edf"));
            choose(window, qPrintable(combo), detector);
            QCOMPARE(darkFiles->isEnabled(), detector == QLatin1String("Frelon"));
            // The dialog took its fields as on OK, without closing (it was not open).
            QVERIFY(corrections->isHidden());
        }
        // The fields were taken over without the accepted signal, so code that listens for OK is
        // not triggered by a change of detector.
        QCOMPARE(applied.size(), 0);
        // Only this kind's dialog re-read its fields.
        QSignalSpy sent(&window, &WOmbrix::runSignal);
        // The runs below are ordinary ones with argument 1, and these refuse to start without a
        // folder and a poni file. Both tabs are filled because both are run.
        setText(window, "saxsDirLineEdit", QStringLiteral("/d"));
        setText(window, "saxsPoniLineEdit", QStringLiteral("/d/g.poni"));
        setText(window, "waxsDirLineEdit", QStringLiteral("/d"));
        setText(window, "waxsPoniLineEdit", QStringLiteral("/d/g.poni"));
        const bool saxs = dark == QLatin1String("wSaxsDark");
        // The kind under test is run first in both rows, so the first recorded signal belongs to
        // it and the second to the other kind.
        saxs ? window.on_runSaxsButton_clicked(1) : window.on_runWaxsButton_clicked(1);
        saxs ? window.on_runWaxsButton_clicked(1) : window.on_runSaxsButton_clicked(1);
        QCOMPARE(sent.size(), 2);
        // The text set before the second choice is the one that counts, so the file is
        // "Pilatus.edf". The other dialog has "other.edf" in its field but was never told to read
        // it, and its request still has an empty flood file.
        QCOMPARE(jsonText(sent.at(0).at(0).value<ombrix::Json>().at("flood")), QStringLiteral("\"Pilatus.edf\""));
        QCOMPARE(jsonText(sent.at(1).at(0).value<ombrix::Json>().at("flood")), QStringLiteral("\"\""));
    }

    void ranges_enableTheirBoxes_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("label");
        QTest::newRow("SAXS") << QStringLiteral("saxs") << QStringLiteral("labelSaxsAzimuth");
        QTest::newRow("WAXS") << QStringLiteral("waxs") << QStringLiteral("labelWaxsAzimuth");
    }
    void ranges_enableTheirBoxes()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, label);
        WOmbrix window;
        // Joins the prefix of the tab and the rest of the name, so the same test body works for
        // both tabs.
        const auto named = [&](const char *name) { return child(window, qPrintable(prefix + QLatin1String(name))); };
        const QList<QWidget *> radialBoxes = {named("RadStartSpinBox"), named("RadStopSpinBox")};
        const QList<QWidget *> azimuthBoxes = {named("AziStartSpinBox"), named("AziStopSpinBox"),
                                               named("SlicesCheckBox")};
        auto *radial = qobject_cast<QCheckBox *>(named("RadialCheckBox"));
        auto *azimuth = qobject_cast<QCheckBox *>(named("AzimuthCheckBox"));
        auto *slices = qobject_cast<QCheckBox *>(named("SlicesCheckBox"));
        auto *middle = child<QLabel>(window, qPrintable(label));
        // True when all widgets are in the given state. With false it means that every one of them
        // is disabled, which is stricter than the opposite of all being enabled.
        const auto allEnabled = [](const QList<QWidget *> &widgets, bool enabled) {
            for (const QWidget *widget : widgets)
                if (widget->isEnabled() != enabled)
                    return false;
            return true;
        };
        QVERIFY(allEnabled(radialBoxes, false));
        QVERIFY(allEnabled(azimuthBoxes, false));
        QCOMPARE(middle->text(), QStringLiteral("and stop"));

        radial->setChecked(true);
        QVERIFY(allEnabled(radialBoxes, true));
        // The two ranges are independent: ticking the radial one must leave the azimuth boxes
        // disabled.
        QVERIFY(allEnabled(azimuthBoxes, false));
        radial->setChecked(false);
        QVERIFY(allEnabled(radialBoxes, false));

        azimuth->setChecked(true);
        QVERIFY(allEnabled(azimuthBoxes, true));
        slices->setChecked(true);
        // With slices the second value is the width of a step and not the end of the range, so the
        // label between the boxes changes its wording.
        QCOMPARE(middle->text(), QStringLiteral("and step"));
        // Unticking the range unticks "slices" first, so the label goes back too.
        azimuth->setChecked(false);
        QVERIFY(!slices->isChecked());
        QCOMPARE(middle->text(), QStringLiteral("and stop"));
        QVERIFY(allEnabled(azimuthBoxes, false));
    }

    void normalization_enablesItsRangeForBkgOnly()
    {
        WOmbrix window;
        QWidget *start = child(window, "spinWaxsBkgStart");
        QWidget *stop = child(window, "spinWaxsBkgStop");
        // "Bkg" appears twice with "None" between, so the range is checked being enabled, disabled
        // and enabled again, and each of the other two entries is reached from "Bkg".
        for (const char *text : {"Bkg", "None", "Bkg", "Monitor"}) {
            choose(window, "comboNorm", QLatin1String(text));
            const bool background = qstrcmp(text, "Bkg") == 0;
            QCOMPARE(start->isEnabled(), background);
            QCOMPARE(stop->isEnabled(), background);
        }
    }

    void outputOptions_enableTheirFields_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("field");
        QTest::newRow("ext") << QStringLiteral("extCheckBox") << QStringLiteral("extEdit");
        QTest::newRow("subdir") << QStringLiteral("subdirCheckBox") << QStringLiteral("subdirEdit");
        QTest::newRow("multi") << QStringLiteral("multiCheckBox") << QStringLiteral("multiEdit");
    }
    void outputOptions_enableTheirFields()
    {
        QFETCH(QString, box);
        QFETCH(QString, field);
        WOmbrix window;
        QWidget *edit = child(window, qPrintable(field));
        QVERIFY(!edit->isEnabled());
        // The box starts unticked because init() has cleared the stored settings, so the first
        // click ticks it and the second unticks it.
        click(window, qPrintable(box));
        QVERIFY(edit->isEnabled());
        click(window, qPrintable(box));
        QVERIFY(!edit->isEnabled());
    }

    void beamline_disablesTheSaxsTabForTarq()
    {
        WOmbrix window;
        window.show();
        // A change of beamline toggles two radio buttons, one off and one on, but has to give one
        // signal. The count below checks this.
        QSignalSpy beamline(&window, &WOmbrix::beamlineToggledSignal);
        auto *tabs = child<QTabWidget>(window, "tabWidget");
        QVERIFY(tabs->isTabEnabled(1));
        click(window, "tarqRadio");
        QVERIFY(!tabs->isTabEnabled(1));
        QVERIFY(tabs->isTabEnabled(2));
        click(window, "tarqRadio"); // already selected: nothing happens
        // The SAXS job state display keeps updating on the disabled tab.
        window.showSaxsState(stateOf(R"({"running": true, "path": "/data/s"})"));
        QCOMPARE(child<QLabel>(window, "saxsStateLabel")->text(), QStringLiteral("/data/s"));
        click(window, "marvekRadio");
        QVERIFY(tabs->isTabEnabled(1));
        // Three clicks were made on the two radio buttons before this point, and the one on the
        // button already selected adds no signal. The first argument of each signal is the name of
        // the new beamline.
        QCOMPARE(beamline.size(), 2);
        QCOMPARE(beamline.at(0).at(0).toString(), QStringLiteral("TARQ"));
        QCOMPARE(beamline.at(1).at(0).toString(), QStringLiteral("Marvek"));
    }

    void formatLabelText_elidesFromFortyCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString nine = QStringLiteral("123456789");
        // Four times nine digits and three letters make 39 characters, the longest text that is
        // shown unchanged.
        const QString thirtyNine = nine + nine + nine + nine + QStringLiteral("abc");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("39") << thirtyNine << thirtyNine;
        // At 40 characters the dots already appear, although nothing is cut: the last 40
        // characters are the whole text, so the result is 43 characters long.
        QTest::newRow("40") << thirtyNine + QStringLiteral("d")
                            << QStringLiteral("...") + thirtyNine + QStringLiteral("d");
        // Of 41 characters the last 40 are kept, so just the leading "x" gives way to the dots.
        // The end of a path is the part that tells runs apart.
        QTest::newRow("41") << QStringLiteral("x") + thirtyNine + QStringLiteral("d")
                            << QStringLiteral("...") + thirtyNine + QStringLiteral("d");
        // Characters beyond the BMP count once and are never cut in half.
        const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
        // The clef and 38 further characters count as 39, so the text stays as it is. Counting the
        // 40 QChars would put dots in front of it.
        QTest::newRow("39 with a pair") << clef + thirtyNine.mid(1) << clef + thirtyNine.mid(1);
        // Two clefs and 39 characters make 41. Dropping one character removes a whole clef, that
        // is both halves of its pair, and leaves the other one intact.
        QTest::newRow("41 with pairs") << clef + clef + thirtyNine << QStringLiteral("...") + clef + thirtyNine;
    }
    void formatLabelText_elidesFromFortyCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(WOmbrix::formatLabelText(text), shown);
    }

    // The columns after the state are what the window should show for it: the lamp and buttons by
    // "running", then the state text, the file name and the counts.
    void jobState_isShownOnItsTab_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("lastFile");
        QTest::addColumn<QString>("total");
        const QString forty = QStringLiteral("/data/beamtime/2026/sample-0123456789ab");
        // While a job runs, its folder is the state text. The image file is shown without its
        // folder, and the counts are joined as "12 of 40".
        QTest::newRow("running") << QByteArray(R"({"running": true, "path": "/data/run1", )"
                                               R"("imageFile": "/data/run1/img_0012.edf", "total": 12, "all": 40})")
                                 << true << QStringLiteral("/data/run1") << QStringLiteral("img_0012.edf")
                                 << QStringLiteral("12 of 40");
        // A running job without a path shows "unknown", since an empty label would say nothing.
        // Missing counts are shown as 0.
        QTest::newRow("running without a path") << QByteArray(R"({"running": true})") << true
                                                << QStringLiteral("unknown") << QString() << QStringLiteral("0 of 0");
        // For a stopped job the path is ignored, but the last file and the counts stay visible.
        // The doubled backslashes are JSON escapes for single ones, and the file name is cut after
        // the last of these: "C:\frames\a.cbf" gives "a.cbf".
        QTest::newRow("stopped") << QByteArray(R"({"running": false, "path": "/data/run1", )"
                                               R"("imageFile": "C:\\frames\\a.cbf", "total": 40, "all": 40})")
                                 << false << QStringLiteral("stopped") << QStringLiteral("a.cbf")
                                 << QStringLiteral("40 of 40");
        // An empty object is what stands for a lost link. It looks like a stopped job that has
        // done nothing.
        QTest::newRow("link down") << QByteArray("{}") << false << QStringLiteral("stopped") << QString()
                                   << QStringLiteral("0 of 0");
        QTest::newRow("long path") << QByteArray(R"({"running": true, "path": ")" + forty.toLatin1() + R"("})") << true
                                   << forty << QString() << QStringLiteral("0 of 0");
        // Tags and entities in a path have to appear literally, in the label and in its tooltip.
        // The double blank would also shrink to one if the text were treated as HTML.
        QTest::newRow("tags stay text") << QByteArray(R"({"running": true, "path": "<b>x</b>  &amp; y", )"
                                                      R"("imageFile": "/d/<i>f&amp;.edf"})")
                                        << true << QStringLiteral("<b>x</b>  &amp; y")
                                        << QStringLiteral("<i>f&amp;.edf") << QStringLiteral("0 of 0");
        // Three edge cases in one row: no "running" key counts as stopped, a file name without a
        // folder is shown whole, and a count that is not an integer is shown as it is, so the
        // total reads "1.5 of 0".
        QTest::newRow("file without folder")
            << QByteArray(R"({"imageFile": "plain.edf", "total": 1.5})") << false << QStringLiteral("stopped")
            << QStringLiteral("plain.edf") << QStringLiteral("1.5 of 0");
    }
    void jobState_isShownOnItsTab()
    {
        QFETCH(QByteArray, state);
        QFETCH(bool, running);
        QFETCH(QString, stateText);
        QFETCH(QString, lastFile);
        QFETCH(QString, total);
        // Through a pixmap, as the window shows it: pixmaps keep premultiplied colours.
        const QImage lamp = QPixmap(running ? QStringLiteral(":/grnbtn") : QStringLiteral(":/redbtn"))
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
        // Both kinds get the same states, and each has its own new window, so the display of one
        // cannot hide a mistake in the other.
        for (const bool saxs : {true, false}) {
            WOmbrix window;
            const QString prefix = saxs ? QStringLiteral("saxs") : QStringLiteral("waxs");
            const auto label = [&](const char *name) {
                return child<QLabel>(window, qPrintable(prefix + QLatin1String(name)));
            };
            // From the other state first, so that every part of the display has to change.
            const ombrix::Json opposite = stateOf(running ? "{}" : R"({"running": true, "path": "x", "total": 3})");
            saxs ? window.showSaxsState(opposite) : window.showWaxsState(opposite);
            saxs ? window.showSaxsState(stateOf(state)) : window.showWaxsState(stateOf(state));

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
            // In Qt 6 pixmap() returns the pixmap by value. In Qt 5 the call without an argument
            // returns a pointer, and the tag in the other branch selects the overload that returns
            // a value.
            const QPixmap shown = label("LampLabel")->pixmap();
#else
            const QPixmap shown = label("LampLabel")->pixmap(Qt::ReturnByValue);
#endif
            QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32), lamp);
            const QIcon icon = child<QTabWidget>(window, "tabWidget")->tabIcon(saxs ? 1 : 2);
            // An image comparison needs equal sizes, and QIcon returns a smaller pixmap than
            // requested if it has nothing larger, but does not enlarge one. The format conversion
            // puts both sides into the same pixel layout.
            QCOMPARE(icon.pixmap(QSize(71, 71)).toImage().convertToFormat(QImage::Format_ARGB32), lamp);
            // The label may show a shortened text, so the expectation goes through
            // formatLabelText(), while the tooltip always has to hold the full text.
            QCOMPARE(label("StateLabel")->text(), WOmbrix::formatLabelText(stateText));
            QCOMPARE(toolTipShown(label("StateLabel")), stateText);
            QCOMPARE(label("LastfileLabel")->text(), lastFile);
            QCOMPARE(toolTipShown(label("LastfileLabel")), lastFile);
            QCOMPARE(label("TotalLabel")->text(), total);
            const char *run = saxs ? "runSaxsButton" : "runWaxsButton";
            const char *stop = saxs ? "stopSaxsButton" : "stopWaxsButton";
            // The window is never shown in this test, so isVisible() would be false for both
            // buttons. isHidden() tells whether a button was hidden explicitly, which works
            // without showing the window.
            QCOMPARE(child(window, run)->isHidden(), running);
            QCOMPARE(child(window, stop)->isHidden(), !running);
        }
    }

    void jobState_followsTheServerAndTheLink()
    {
        TestPeer peer;
        QVERIFY(peer.listen());
        WOmbrix window;
        window.show();
        QVERIFY(connectTo(window, peer));
        // One line from the server carries the states of both jobs. The WAXS part has a file and
        // counts and the SAXS part has neither, so a mix-up of the two would show on the labels.
        peer.sendLine(QByteArrayLiteral(R"({"waxs": {"running": true, "path": "/data/w", "imageFile": "/data/w/)"
                                        R"(f_7.edf", "total": 7, "all": 9, "timestamp": 1.0}, "saxs": {"running": )"
                                        R"(true, "path": "/data/s"}})"));
        // Waits for one label of the new state. The others are compared right after it without a
        // wait, because their values came in the same line.
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "waxsStateLabel")->text(), QStringLiteral("/data/w"), kSlowMs);
        QCOMPARE(child<QLabel>(window, "waxsLastfileLabel")->text(), QStringLiteral("f_7.edf"));
        QCOMPARE(child<QLabel>(window, "waxsTotalLabel")->text(), QStringLiteral("7 of 9"));
        QCOMPARE(child<QLabel>(window, "saxsStateLabel")->text(), QStringLiteral("/data/s"));
        QVERIFY(child(window, "runWaxsButton")->isHidden());

        peer.closeConnection();
        // Losing the link has to reset the display, or the window would go on showing a running
        // job whose state nobody reports any more.
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "waxsStateLabel")->text(), QStringLiteral("stopped"), kSlowMs);
        for (const char *prefix : {"saxs", "waxs"}) {
            const QString p = QLatin1String(prefix);
            QCOMPARE(child<QLabel>(window, qPrintable(p + QStringLiteral("StateLabel")))->text(),
                     QStringLiteral("stopped"));
            QCOMPARE(child<QLabel>(window, qPrintable(p + QStringLiteral("LastfileLabel")))->text(), QString());
            QCOMPARE(child<QLabel>(window, qPrintable(p + QStringLiteral("TotalLabel")))->text(),
                     QStringLiteral("0 of 0"));
        }
        // With both jobs shown as stopped, the Run buttons replace the Stop buttons again.
        QVERIFY(!child(window, "runWaxsButton")->isHidden());
        QVERIFY(!child(window, "runSaxsButton")->isHidden());
    }

    void pickers_askAndFillTheirField_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("after");
        // The enum values travel through the data table as int, a type that QVariant knows without
        // any registration. The test converts the recorded kind in the same way before comparing.
        const int folderDialog = int(prompts::FileDialog::ExistingFolder);
        const int fileDialog = int(prompts::FileDialog::OpenFile);
        const int filesDialog = int(prompts::FileDialog::OpenFiles);
        const QString masks =
            QStringLiteral("Masks (*.msk *.npz *.omsk);;Fit2D mask (*.msk);;Ombrix mask (*.omsk *.npz)");
        const QString poni = QStringLiteral("Poni (*.poni)");
        const QString frames = QStringLiteral("Frames (*.edf *.cbf)");
        for (const QString &prefix : {QStringLiteral("saxs"), QStringLiteral("waxs")}) {
            // Returns the reference to the new row, so the values can be streamed into it
            // directly.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(prefix + QLatin1String(name)));
            };
            const auto field = [&](const char *name) { return prefix + QLatin1String(name); };
            // The folder dialog starts at the folder that is already in the field.
            row(" folder") << field("FolderButton") << field("DirLineEdit") << QStringLiteral("/data/old")
                           << folderDialog << QStringLiteral("Select folder") << QStringLiteral("/data/old")
                           << QString() << QStringList{QStringLiteral("/data/new")} << QStringLiteral("/data/new");
            // A cancelled dialog gives an empty list and must leave the old text in place.
            row(" folder cancelled") << field("FolderButton") << field("DirLineEdit") << QStringLiteral("/data/old")
                                     << folderDialog << QStringLiteral("Select folder") << QStringLiteral("/data/old")
                                     << QString() << QStringList() << QStringLiteral("/data/old");
            // For a file, the dialog starts in the folder of the current file, so "/geo/old.poni"
            // opens "/geo".
            row(" poni") << field("PoniButton") << field("PoniLineEdit") << QStringLiteral("/geo/old.poni")
                         << fileDialog << QStringLiteral("Select poni file") << QStringLiteral("/geo") << poni
                         << QStringList{QStringLiteral("/geo/new.poni")} << QStringLiteral("/geo/new.poni");
            // A path with backslashes is cut at the last of them, so "C:\geo\a.poni" opens
            // "C:\geo" on any platform. The answer is empty here, so the field also has to keep
            // its text.
            row(" poni backslash") << field("PoniButton") << field("PoniLineEdit") << QStringLiteral("C:\\geo\\a.poni")
                                   << fileDialog << QStringLiteral("Select poni file") << QStringLiteral("C:\\geo")
                                   << poni << QStringList() << QStringLiteral("C:\\geo\\a.poni");
            row(" poni empty") << field("PoniButton") << field("PoniLineEdit") << QString() << fileDialog
                               << QStringLiteral("Select poni file") << QString() << poni << QStringList() << QString();
            // The field may hold several files, and the first one decides where the dialog starts:
            // "/bkg/a.edf;/other/b.edf" opens "/bkg". The chosen files replace the whole list and
            // are joined with semicolons, the separator at which such lists are split again.
            row(" background") << field("BkgButton") << field("BkgLineEdit")
                               << QStringLiteral("/bkg/a.edf;/other/b.edf") << filesDialog
                               << QStringLiteral("Select background files") << QStringLiteral("/bkg") << frames
                               << QStringList{QStringLiteral("/n/1.edf"), QStringLiteral("/n/2.cbf")}
                               << QStringLiteral("/n/1.edf;/n/2.cbf");
            row(" background empty") << field("BkgButton") << field("BkgLineEdit") << QString() << filesDialog
                                     << QStringLiteral("Select background files") << QString() << frames
                                     << QStringList() << QString();
            // The mask dialog gets the full path of the current mask and not just its folder. Qt's
            // open dialog then starts in that folder with the file selected.
            row(" mask") << field("MaskButton") << field("MaskLineEdit") << QStringLiteral("/masks/old.msk")
                         << fileDialog << QStringLiteral("Select mask file") << QStringLiteral("/masks/old.msk")
                         << masks << QStringList{QStringLiteral("/masks/new.omsk")}
                         << QStringLiteral("/masks/new.omsk");
        }
    }
    void pickers_askAndFillTheirField()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, before);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, folder);
        QFETCH(QString, filter);
        QFETCH(QStringList, answer);
        QFETCH(QString, after);
        Answers answers;
        // Has to be set before the click, since the dialog hook returns it during the click.
        answers.nextFiles = answer;
        WOmbrix window;
        setText(window, qPrintable(field), before);
        child<QAbstractButton>(window, qPrintable(button))->click();
        // One click asks one question. The number is checked first, so that at(0) below is valid.
        QCOMPARE(answers.questions.size(), 1);
        QCOMPARE(int(answers.questions.at(0).kind), kind);
        QCOMPARE(answers.questions.at(0).title, title);
        QCOMPARE(answers.questions.at(0).folder, folder);
        QCOMPARE(answers.questions.at(0).filter, filter);
        QCOMPARE(child<QLineEdit>(window, qPrintable(field))->text(), after);
    }

    void clearButtons_emptyTheirOwnField()
    {
        WOmbrix window;
        const QStringList fields = {QStringLiteral("saxsDir"),  QStringLiteral("saxsPoni"), QStringLiteral("saxsMask"),
                                    QStringLiteral("saxsBkg"),  QStringLiteral("waxsDir"),  QStringLiteral("waxsPoni"),
                                    QStringLiteral("waxsMask"), QStringLiteral("waxsBkg")};
        for (const QString &cleared : fields) {
            // Each field holds its own name, so a button that clears or changes the wrong field is
            // noticed. All fields are filled again in each round, because the previous round
            // emptied one.
            for (const QString &name : fields)
                setText(window, qPrintable(name + QStringLiteral("LineEdit")), name);
            child<QAbstractButton>(window, qPrintable(cleared + QStringLiteral("ClearButton")))->click();
            for (const QString &name : fields)
                QCOMPARE(child<QLineEdit>(window, qPrintable(name + QStringLiteral("LineEdit")))->text(),
                         name == cleared ? QString() : name);
        }
    }

    void plotButtons_showAndHideTheirWindow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("plot");
        QTest::newRow("SAXS") << QStringLiteral("saxsPlotButton") << QStringLiteral("saxsPlot");
        QTest::newRow("WAXS") << QStringLiteral("waxsPlotButton") << QStringLiteral("waxsPlot");
    }
    void plotButtons_showAndHideTheirWindow()
    {
        QFETCH(QString, button);
        QFETCH(QString, plot);
        WOmbrix window;
        window.show();
        auto *toggle = child<QAbstractButton>(window, qPrintable(button));
        // The plot is a window of its own but still a child object of the main window, so it can
        // be found by name.
        auto *plotWindow = child<WPlot>(window, qPrintable(plot));
        QVERIFY(!plotWindow->isVisible());
        toggle->click();
        QVERIFY(plotWindow->isVisible());
        toggle->click();
        QVERIFY(!plotWindow->isVisible());
        // Closing the window unticks its button.
        toggle->click();
        // Here the window is closed from its own side, not through the button. The button has to
        // follow, or the next click would only untick it and the plot would stay closed.
        plotWindow->close();
        QVERIFY(!plotWindow->isVisible());
        QVERIFY(!toggle->isChecked());
        // The main window's close closes both plot windows.
        toggle->click();
        // The plot was opened again just before, so this close has something to do. A plot window
        // left open would also keep the application running after its main window is gone.
        window.close();
        QVERIFY(!plotWindow->isVisible());
        QVERIFY(!toggle->isChecked());
    }

    void maskButtons_showTheirEditorAndTakeItsMask_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("other");
        QTest::newRow("SAXS") << QStringLiteral("saxsMakeMaskButton") << QStringLiteral("wSaxsMask")
                              << QStringLiteral("saxsMaskLineEdit") << QStringLiteral("waxsMaskLineEdit");
        QTest::newRow("WAXS") << QStringLiteral("waxsMakeMaskButton") << QStringLiteral("wWaxsMask")
                              << QStringLiteral("waxsMaskLineEdit") << QStringLiteral("saxsMaskLineEdit");
    }
    void maskButtons_showTheirEditorAndTakeItsMask()
    {
        QFETCH(QString, button);
        QFETCH(QString, editor);
        QFETCH(QString, field);
        QFETCH(QString, other);
        WOmbrix window;
        window.show();
        auto *mask = child<WMask>(window, qPrintable(editor));
        QVERIFY(!mask->isVisible());
        click(window, qPrintable(button));
        QVERIFY(mask->isVisible());
        // The editor must not block the main window, so that masks can be drawn while a job is
        // watched or started.
        QVERIFY(!mask->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        // The other tab's field gets a known text first, which shows afterwards that the new mask
        // went to one field alone.
        setText(window, qPrintable(other), QStringLiteral("/masks/other.omsk"));
        // The signal is emitted from outside, which Qt allows because signals are public. This
        // tests the connection to the field without writing a mask file.
        emit mask->sigMask(QStringLiteral("/tmp/written.omsk"));
        QCOMPARE(child<QLineEdit>(window, qPrintable(field))->text(), QStringLiteral("/tmp/written.omsk"));
        QCOMPARE(child<QLineEdit>(window, qPrintable(other))->text(), QStringLiteral("/masks/other.omsk"));
        // Apply replaces its previous file, unless the other kind's field was given that file.
        mask->setData(ombrix::NdArray(ombrix::DType::Int32, {4, 3}), QStringLiteral("frame"));
        click(*mask, "applyButton");
        const QString first = child<QLineEdit>(window, qPrintable(field))->text();
        setText(window, qPrintable(other), first);
        click(*mask, "applyButton");
        const QString second = child<QLineEdit>(window, qPrintable(field))->text();
        click(*mask, "applyButton");
        // Three masks were written. The second Apply left the first file alone because the other
        // tab's field names it. The third removed the second file, which no other field used, so
        // the first exists and the second does not.
        QVERIFY(QFile::exists(first) && !QFile::exists(second));
        // The beamline reaches both editors.
        click(window, "tarqRadio");
        QCOMPARE(child<WMask>(window, "wSaxsMask")->beamline(), QStringLiteral("TARQ"));
        QCOMPARE(child<WMask>(window, "wWaxsMask")->beamline(), QStringLiteral("TARQ"));
        // The editor is a separate window, so closing the main window has to close it too.
        window.close();
        QVERIFY(!mask->isVisible());
    }

    void dialogButtons_openTheirDialogModally_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("Options") << QStringLiteral("buttonOptions") << QStringLiteral("wsopts");
        QTest::newRow("About") << QStringLiteral("aboutButton") << QStringLiteral("wabout");
        QTest::newRow("Advanced") << QStringLiteral("advancedButton") << QStringLiteral("wSaxsParams");
        QTest::newRow("SAXS dark files") << QStringLiteral("darkFilesButton") << QStringLiteral("wSaxsDark");
        QTest::newRow("WAXS dark files") << QStringLiteral("waxsDarkFilesButton") << QStringLiteral("wWaxsDark");
    }
    void dialogButtons_openTheirDialogModally()
    {
        QFETCH(QString, button);
        QFETCH(QString, dialog);
        WOmbrix window;
        window.show();
        // The buttons for the dark files are enabled for Frelon only, and a click on a disabled
        // button does nothing. Without these two choices the last two rows would open no dialog.
        choose(window, "saxsDetectorComboBox", QStringLiteral("Frelon"));
        choose(window, "waxsDetectorComboBox", QStringLiteral("Frelon"));
        QString opened;
        // The click below does not return while a modal dialog is open. The timer is therefore
        // started before it and fires inside the dialog's event loop, where it notes the name and
        // closes the dialog.
        QTimer::singleShot(0, &window, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                opened = modal->objectName();
                qobject_cast<QDialog *>(modal)->reject();
            }
        });
        child<QAbstractButton>(window, qPrintable(button))->click();
        // If no modal dialog appeared, the noted name is still empty and the comparison fails, so
        // a dialog opened without blocking the window is caught as well.
        QCOMPARE(opened, dialog);
    }

    void aboutCheckUpdates_asksTheUpdateChecker()
    {
        const Answers answers;
        WOmbrix window;
        // The button is clicked while its dialog is closed; a hidden button still reacts as long
        // as it is enabled.
        child<QAbstractButton>(*dialog(window, "wabout"), "buttonUpdate")->click();
        // This build names no version page, which the checker tells the user who asked.
        QTRY_COMPARE_WITH_TIMEOUT(answers.messages.size(), 1, kSlowMs);
    }
};

// This main creates a QApplication, which the widgets of these tests need before the first window
// is built.
QTEST_MAIN(TestRunControl)
#include "tst_runcontrol.moc"
