/*
 * Drives the SAXS parameter dialog through its widgets and checks three views of the same values:
 * the text in the line edits, the JSON text of params(), and the text kept in QSettings. Values go
 * from the store into params through loadSettings(), into the fields through show() or
 * fillFields(), back into params when OK is clicked, and into the store through saveSettings().
 * Comparing JSON text instead of numbers lets the tests tell an integer 1 from a float 1.0. The
 * store is cleared before each test function and data row, so a test that needs stored values
 * writes them before calling loadSettings().
 */
#include "dialogtest.h"
#include "prompts.h"
#include "wire.h"
#include "wsaxsparams.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace {

// One entry holds all three numbers as a single JSON object, so damage to the text affects the set
// as a whole.
const QString kKey = QStringLiteral("WSaxsParams/params");

// Text comparison makes key order and number type part of the check: 1 and 1.0 would be equal as
// numbers but differ here.
QString paramsText(const WSaxsParams &dialog)
{
    return QString::fromStdString(ombrix::wire::toJsonText(dialog.params()));
}

// Finds the widget by its object name. The callers use the pointer unchecked, so renaming a line
// edit in the form crashes these tests instead of failing a comparison.
QLineEdit *edit(const WSaxsParams &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

// thickness, concentration, calibration as shown.
QStringList fields(const WSaxsParams &dialog)
{
    // The order here is thickness first, while the JSON text puts concentration first. Keep that
    // in mind when comparing the two kinds of expectation in one test.
    return {edit(dialog, "thicknessLineEdit")->text(), edit(dialog, "concentrationLineEdit")->text(),
            edit(dialog, "calibrationLineEdit")->text()};
}

// setText() does not consult the line edit's validator, so tests can plant text that a user could
// not type.
void setFields(const WSaxsParams &dialog, const QString &thickness, const QString &concentration,
               const QString &calibration)
{
    edit(dialog, "thicknessLineEdit")->setText(thickness);
    edit(dialog, "concentrationLineEdit")->setText(concentration);
    edit(dialog, "calibrationLineEdit")->setText(calibration);
}

void clickButton(const WSaxsParams &dialog, QDialogButtonBox::StandardButton which)
{
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which)->click();
}

// What params() holds when nothing usable is stored. Concentration and thickness are integers
// while calibration is a float, and that mix has to survive until OK is clicked.
const QString kInitial = QStringLiteral(R"({"concentration": 0, "thickness": 1, "calibration": 1000000.0})");

} // namespace

// m_locale records the default locale when the test object is built, before any test function can
// change it.
class TestWSaxsParams : public QObject
{
    Q_OBJECT

    const QLocale m_locale;

private slots:
    void initTestCase() { dialogtest::setUp(); }
    void init() { dialogtest::clearStore(); }
    void cleanup()
    {
        // Runs after failed tests too, so the German locale set by one test cannot leak into the
        // next.
        QLocale::setDefault(m_locale);
        DIALOGTEST_CHECK_SLOTS();
    }

    // Params are checked before show() and the fields after it, which proves that the integers 1
    // and 0 reach the fields without gaining a decimal point.
    void emptyStore_showsIntegerDefaults()
    {
        WSaxsParams dialog;
        dialog.loadSettings();
        QCOMPARE(paramsText(dialog), kInitial);
        dialog.show();
        QCOMPARE(fields(dialog), (QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1000000.0")}));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Advanced SAXS parameters"));
    }

    // OK reads every field back as a float, even an untouched one: the shown 1 becomes 1.0 in
    // params, in the fields at the next show, and in the store.
    void okUnchanged_makesFloats()
    {
        WSaxsParams dialog;
        dialog.loadSettings();
        dialog.show();
        clickButton(dialog, QDialogButtonBox::Ok);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QString floats = QStringLiteral(R"({"concentration": 0.0, "thickness": 1.0, "calibration": 1000000.0})");
        QCOMPARE(paramsText(dialog), floats);
        dialog.show();
        QCOMPARE(fields(dialog),
                 (QStringList{QStringLiteral("1.0"), QStringLiteral("0.0"), QStringLiteral("1000000.0")}));
        dialog.saveSettings();
        QCOMPARE(QSettings().value(kKey).toString(), floats);
    }

    // The rows pin the points where the notation switches. 0.0001 stays positional but 0.00001
    // becomes 1e-05; 1e6 is written out as 1000000.0 while 1e16 becomes 1e+16. Whole numbers gain
    // a trailing .0.
    void fill_formatsLikePythonRepr_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << "0"
                           << "0.0";
        QTest::newRow("1") << "1"
                           << "1.0";
        QTest::newRow("1e6") << "1e6"
                             << "1000000.0";
        QTest::newRow("0.0001") << "0.0001"
                                << "0.0001";
        QTest::newRow("0.00001") << "0.00001"
                                 << "1e-05";
        QTest::newRow("2.5e16") << "2.5e16"
                                << "2.5e+16";
        QTest::newRow("1e16") << "1e16"
                              << "1e+16";
        QTest::newRow("999999999999999.0") << "999999999999999.0"
                                           << "999999999999999.0";
        QTest::newRow("negative") << "-0.125"
                                  << "-0.125";
        QTest::newRow("shortest round trip") << "0.1"
                                             << "0.1";
        QTest::newRow("blanks around") << " 2.5 "
                                       << "2.5";
    }

    void fill_formatsLikePythonRepr()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        WSaxsParams dialog;
        dialog.show();
        // The same text goes into all three fields, so each row checks that they share one way of
        // reading and formatting.
        setFields(dialog, typed, typed, typed);
        clickButton(dialog, QDialogButtonBox::Ok);
        dialog.show();
        QCOMPARE(fields(dialog), (QStringList{shown, shown, shown}));
    }

    // Number types come from the stored JSON: 2 and 5 stay integers and 0.2 stays a float.
    // fillFields() is called directly here, so the dialog is never shown.
    void storedIntegers_showAsIntegers()
    {
        QSettings().setValue(kKey, QStringLiteral(R"({"concentration": 2, "thickness": 0.2, "calibration": 5})"));
        WSaxsParams dialog;
        dialog.loadSettings();
        QCOMPARE(paramsText(dialog), QStringLiteral(R"({"concentration": 2, "thickness": 0.2, "calibration": 5})"));
        dialog.fillFields();
        QCOMPARE(fields(dialog), (QStringList{QStringLiteral("0.2"), QStringLiteral("2"), QStringLiteral("5")}));
    }

    void rejection_dropsEdits_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel") << false;
        QTest::newRow("escape") << true;
    }

    void rejection_dropsEdits()
    {
        QFETCH(bool, escape);
        WSaxsParams dialog;
        dialog.show();
        // An accepted set different from the initial one is made first. Otherwise a rejection that
        // reset everything to the defaults would look the same as one that kept the last accepted
        // values.
        setFields(dialog, QStringLiteral("0.15"), QStringLiteral("0.002"), QStringLiteral("3e5"));
        clickButton(dialog, QDialogButtonBox::Ok);
        const QString accepted = paramsText(dialog);

        dialog.show();
        setFields(dialog, QStringLiteral("9"), QStringLiteral("9"), QStringLiteral("9"));
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            clickButton(dialog, QDialogButtonBox::Cancel);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(paramsText(dialog), accepted);
        dialog.show();
        // The fields are refilled from params and not from the typed text, so the accepted 3e5
        // comes back as 300000.0.
        QCOMPARE(fields(dialog),
                 (QStringList{QStringLiteral("0.15"), QStringLiteral("0.002"), QStringLiteral("300000.0")}));
    }

    // Each row spoils one field and gives the label the message must begin with; all three fields
    // get a turn. 1e400 is well formed but exceeds the double range, which ends near 1.8e308.
    void okWithBadField_staysOpenAndSaysWhich_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("empty") << "thicknessLineEdit"
                               << ""
                               << "Sample thickness (cm)";
        QTest::newRow("lone sign") << "concentrationLineEdit"
                                   << "-"
                                   << "Sample concentration (g/ml)";
        QTest::newRow("lone point") << "calibrationLineEdit"
                                    << "."
                                    << "Calibration factor (cm-1)";
        QTest::newRow("lone exponent") << "thicknessLineEdit"
                                       << "1e"
                                       << "Sample thickness (cm)";
        QTest::newRow("beyond double range") << "calibrationLineEdit"
                                             << "1e400"
                                             << "Calibration factor (cm-1)";
        QTest::newRow("decimal comma") << "concentrationLineEdit"
                                       << "0,5"
                                       << "Sample concentration (g/ml)";
    }

    void okWithBadField_staysOpenAndSaysWhich()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, named);
        QStringList messages;
        // The hook collects each message as title|message. It captures messages by reference, so
        // the list is declared first and outlives the hooks.
        ombrix::prompts::ScopedHooks hooks({[&](ombrix::prompts::Icon, const QString &title, const QString &message) {
                                                messages << title + QLatin1Char('|') + message;
                                            },
                                            {}});
        WSaxsParams dialog;
        dialog.show();
        auto *bad = dialog.findChild<QLineEdit *>(field);
        // The base colour is taken before the failing OK, because that click changes it to mark
        // the field.
        const QColor normal = bad->palette().color(QPalette::Base);
        bad->setText(text);
        clickButton(dialog, QDialogButtonBox::Ok);

        QVERIFY(dialog.isVisible());
        // Still the integer form, so nothing was taken over from the two good fields either; a
        // partial update would show them as floats.
        QCOMPARE(paramsText(dialog), kInitial);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(QLatin1String("Advanced SAXS parameters|") + named),
                 qPrintable(messages.first()));
        QVERIFY(bad->palette().color(QPalette::Base) != normal);

        // Mended, the same OK goes through and the mark is gone.
        bad->setText(QStringLiteral("2"));
        clickButton(dialog, QDialogButtonBox::Ok);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(bad->palette().color(QPalette::Base), normal);
    }

    void validator_acceptsWhatOkReads_underAnyLocale()
    {
        // The default locale has to change before the dialog is built, so that anything the dialog
        // derives from it at construction sees German, where the comma is the decimal sign.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        WSaxsParams dialog;
        dialog.show();
        QLineEdit *thickness = edit(dialog, "thicknessLineEdit");
        thickness->clear();
        // Key clicks pass through the validator one character at a time, unlike setText(). Only
        // the comma is dropped, so 0,25 leaves 025 in the field.
        QTest::keyClicks(thickness, QStringLiteral("0,25"));
        QCOMPARE(thickness->text(), QStringLiteral("025")); // the comma is refused while typing
        thickness->clear();
        QTest::keyClicks(thickness, QStringLiteral("0.25"));
        QCOMPARE(thickness->text(), QStringLiteral("0.25"));
        clickButton(dialog, QDialogButtonBox::Ok);
        QCOMPARE(paramsText(dialog),
                 QStringLiteral(R"({"concentration": 0.0, "thickness": 0.25, "calibration": 1000000.0})"));
    }

    // Every row must give the complete initial set. Several rows hold usable numbers beside the
    // bad part, such as a valid thickness of 1.0 next to a missing calibration, and those must not
    // be picked up singly.
    void loadSettings_ignoresDamagedText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("not json") << "thickness=1";
        QTest::newRow("not an object") << "[0.1, 1.0, 2.0]";
        QTest::newRow("missing key") << R"({"concentration": 0.1, "thickness": 1.0})";
        QTest::newRow("text value") << R"({"concentration": "0.1", "thickness": 1.0, "calibration": 2.0})";
        QTest::newRow("not finite") << R"({"concentration": NaN, "thickness": 1.0, "calibration": 2.0})";
        QTest::newRow("boolean") << R"({"concentration": true, "thickness": 1.0, "calibration": 2.0})";
    }

    void loadSettings_ignoresDamagedText()
    {
        QFETCH(QString, stored);
        QSettings().setValue(kKey, stored);
        WSaxsParams dialog;
        dialog.loadSettings();
        QCOMPARE(paramsText(dialog), kInitial);
    }

    void settings_roundTripKeepsOrderAndTypes()
    {
        // The keys are stored in reverse of the order that saving writes. The integer 3 and the
        // exponent form 1e-05 must come through loading and saving unchanged, since no OK is
        // involved.
        QSettings().setValue(kKey, QStringLiteral(R"({"calibration": 2.0, "thickness": 3, "concentration": 1e-05})"));
        WSaxsParams dialog;
        dialog.loadSettings();
        dialog.saveSettings();
        QCOMPARE(QSettings().value(kKey).toString(),
                 QStringLiteral(R"({"concentration": 1e-05, "thickness": 3, "calibration": 2.0})"));
    }
};

// The class with Q_OBJECT lives in this source file, so the moc output has to be included after
// its definition.
QTEST_MAIN(TestWSaxsParams)
#include "tst_wsaxsparams.moc"
