/*
 * Drives the server options dialog through its check boxes and spin boxes and compares two
 * separate states: what the widgets show and what params() returns. Edits change only the widgets;
 * OK computes params from them, and so does loadSettings() after it has restored the widgets.
 * Cancel puts back the widget state recorded at show(), while Escape leaves the edits in place,
 * and both leave params alone. saveSettings() stores the widgets and not params, so edits that
 * were never accepted can become params in the next dialog that loads them.
 */
#include "default.h"
#include "dialogtest.h"
#include "wire.h"
#include "wsopts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

namespace {

// spinPol is a QDoubleSpinBox and the others are QSpinBox, so loops over these names look them up
// as QAbstractSpinBox.
const char *const kSpins[] = {"spinPol", "spinThreads", "spinBins", "spinABins"};
const char *const kChecks[] = {"checkSA",   "checkDouble", "checkQelsin", "checkPol", "checkThreads",
                               "checkBins", "checkABins",  "checkChi",    "checkCake"};

QString paramsText(const WSOpts &dialog)
{
    return QString::fromStdString(ombrix::wire::toJsonText(dialog.params()));
}

QCheckBox *check(const WSOpts &dialog, const char *name)
{
    return dialog.findChild<QCheckBox *>(QLatin1String(name));
}

// Works for the integer boxes only. Asked for spinPol it would return null, because QDoubleSpinBox
// does not derive from QSpinBox; polarization() covers that one.
QSpinBox *spin(const WSOpts &dialog, const char *name)
{
    return dialog.findChild<QSpinBox *>(QLatin1String(name));
}

QDoubleSpinBox *polarization(const WSOpts &dialog)
{
    return dialog.findChild<QDoubleSpinBox *>(QStringLiteral("spinPol"));
}

void clickButton(const WSOpts &dialog, QDialogButtonBox::StandardButton which)
{
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which)->click();
}

// Every check box's tick, every spin box's value and enabled state, as one comparable text.
QString widgetState(const WSOpts &dialog)
{
    // A ticked box gives checkBins=1, and an enabled spin box showing 1000 gives spinBins=1000/1.
    // The spin box part uses the displayed text, so the decimals of spinPol count as well.
    QStringList state;
    for (const char *name : kChecks)
        state << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(check(dialog, name)->isChecked());
    for (const char *name : kSpins) {
        const auto *box = dialog.findChild<QAbstractSpinBox *>(QLatin1String(name));
        state << QStringLiteral("%1=%2/%3").arg(QLatin1String(name), box->text()).arg(box->isEnabled());
    }
    return state.join(QLatin1Char(' '));
}

// The params for a form with only checkSA ticked. An option whose box is unticked is sent as -2
// for polarization and 0 for threads, bins and abins, whatever its spin box shows.
const QString kFormParams = QStringLiteral(R"({"polarization": -2, "threads": 0, "bins": 0, "abins": 0, )"
                                           R"("solidangle": true, "qelsin": false, "double": false, )"
                                           R"("i_cake": false, "i_azimuth": false})");

} // namespace

class TestWSOpts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dialogtest::setUp(); }
    void init() { dialogtest::clearStore(); }
    void cleanup() { DIALOGTEST_CHECK_SLOTS(); }

    // Params are valid without loadSettings(). The polarization box starts at 0.99 here, but an
    // empty store turns it into 0.00 once loadSettings() runs; params are the same in both cases
    // because checkPol is unticked.
    void construction_paramsFromForm()
    {
        WSOpts dialog;
        QCOMPARE(paramsText(dialog), kFormParams);
        QCOMPARE(spin(dialog, "spinThreads")->maximum(), ombrix::MAX_THREADS);
        QCOMPARE(polarization(dialog)->value(), 0.99);
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Server options"));
    }

    void loadSettings_emptyStore_showsDefaults()
    {
        WSOpts dialog;
        dialog.loadSettings();
        QCOMPARE(widgetState(dialog), QStringLiteral("checkSA=1 checkDouble=0 checkQelsin=0 checkPol=0 "
                                                     "checkThreads=0 checkBins=0 checkABins=0 checkChi=0 "
                                                     "checkCake=0 spinPol=0.00/0 spinThreads=1/0 spinBins=1/0 "
                                                     "spinABins=1/0"));
        QCOMPARE(paramsText(dialog), kFormParams);
    }

    // Each row lists the boxes to change, with a leading ! meaning untick, then the polarization
    // and thread values to enter and the params OK should give. Boxes not listed keep their state
    // from an empty store.
    void ok_computesParams_data()
    {
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<double>("pol");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("expected");
        // Joins the four numbers and the five flags into one JSON object, so rows that leave the
        // flags alone can share formFlags.
        const auto text = [](const char *numbers, const char *flags) {
            return QStringLiteral("{%1, %2}").arg(QLatin1String(numbers), QLatin1String(flags));
        };
        const char *formFlags = R"("solidangle": true, "qelsin": false, "double": false, "i_cake": false, )"
                                R"("i_azimuth": false)";
        QTest::newRow("threads ticked") << QStringList{QStringLiteral("checkThreads")} << 0.5 << 8
                                        << text(R"("polarization": -2, "threads": 8, "bins": 0, "abins": 0)",
                                                formFlags);
        // Eight threads are entered but the box is unticked, so params get 0 while the spin box
        // goes on showing 8.
        QTest::newRow("threads unticked keeps nothing")
            << QStringList{} << 0.5 << 8
            << text(R"("polarization": -2, "threads": 0, "bins": 0, "abins": 0)", formFlags);
        QTest::newRow("polarization is a float")
            << QStringList{QStringLiteral("checkPol")} << 0.99 << 1
            << text(R"("polarization": 0.99, "threads": 0, "bins": 0, "abins": 0)", formFlags);
        // With the box ticked, zero is a real value and must be written as 0.0, distinct from the
        // integer -2 that stands for unticked.
        QTest::newRow("polarization 0 stays a float")
            << QStringList{QStringLiteral("checkPol")} << 0.0 << 1
            << text(R"("polarization": 0.0, "threads": 0, "bins": 0, "abins": 0)", formFlags);
        // The bins values are never entered: both spin boxes show 1 after loading an empty store,
        // and ticking their boxes brings that 1 into params.
        QTest::newRow("bins and flags")
            << QStringList{QStringLiteral("checkBins"),   QStringLiteral("checkABins"), QStringLiteral("checkQelsin"),
                           QStringLiteral("checkDouble"), QStringLiteral("checkCake"),  QStringLiteral("checkChi"),
                           QStringLiteral("!checkSA")}
            << 0.99 << 1
            << text(R"("polarization": -2, "threads": 0, "bins": 1, "abins": 1)",
                    R"("solidangle": false, "qelsin": true, "double": true, "i_cake": true, "i_azimuth": true)");
    }

    void ok_computesParams()
    {
        QFETCH(QStringList, ticks);
        QFETCH(double, pol);
        QFETCH(int, threads);
        QFETCH(QString, expected);
        WSOpts dialog;
        dialog.loadSettings();
        dialog.show();
        polarization(dialog)->setValue(pol);
        spin(dialog, "spinThreads")->setValue(threads);
        for (const QString &tick : ticks) {
            const bool on = !tick.startsWith(QLatin1Char('!'));
            // For "!checkSA" the mark is cut off and the box is unticked. The buffer behind
            // qPrintable() lives until the end of this statement, which is long enough for the
            // lookup.
            check(dialog, qPrintable(on ? tick : tick.mid(1)))->setChecked(on);
        }
        QCOMPARE(paramsText(dialog), kFormParams); // nothing changes before OK
        clickButton(dialog, QDialogButtonBox::Ok);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(paramsText(dialog), expected);
        QCOMPARE(spin(dialog, "spinThreads")->value(), threads); // an unticked box keeps its value
    }

    void enabling_followsTicks()
    {
        WSOpts dialog;
        // Pairs each check box with the spin box it governs. The lookup goes through
        // QAbstractSpinBox so that spinPol fits the same loop.
        const std::pair<const char *, const char *> pairs[] = {{"checkPol", "spinPol"},
                                                               {"checkThreads", "spinThreads"},
                                                               {"checkBins", "spinBins"},
                                                               {"checkABins", "spinABins"}};
        for (const auto &[box, spinName] : pairs) {
            auto *target = dialog.findChild<QAbstractSpinBox *>(QLatin1String(spinName));
            // Holds on a fresh dialog, before any toggled signal has fired, so the initial enabled
            // state must already match the unticked box.
            QVERIFY(!target->isEnabled());
            check(dialog, box)->setChecked(true);
            QVERIFY2(target->isEnabled(), spinName);
            check(dialog, box)->setChecked(false);
            QVERIFY2(!target->isEnabled(), spinName);
        }
    }

    void cancel_putsWidgetsBack()
    {
        WSOpts dialog;
        dialog.loadSettings();
        // Params are first moved away from the defaults. Cancel must return to this accepted state
        // of 8 threads, and a plain reset to defaults would fail the comparison.
        check(dialog, "checkThreads")->setChecked(true);
        spin(dialog, "spinThreads")->setValue(8);
        clickButton(dialog, QDialogButtonBox::Ok);
        const QString params = paramsText(dialog);

        dialog.show();
        // Taken right after show(), which is also when the dialog records the state that Cancel
        // restores. Edits made before show() would belong to that state.
        const QString before = widgetState(dialog);
        // The edits cover ticks, an integer box and the polarization box, and unticking
        // checkThreads also changes an enabled state, so the restore has to bring back values and
        // enabling together.
        check(dialog, "checkThreads")->setChecked(false);
        check(dialog, "checkPol")->setChecked(true);
        polarization(dialog)->setValue(-0.5);
        spin(dialog, "spinBins")->setValue(500);
        check(dialog, "checkSA")->setChecked(false);
        check(dialog, "checkCake")->setChecked(true);
        clickButton(dialog, QDialogButtonBox::Cancel);

        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(widgetState(dialog), before);
        QCOMPARE(paramsText(dialog), params);
    }

    void escape_keepsEditsButNotParams()
    {
        WSOpts dialog;
        dialog.loadSettings();
        dialog.show();
        check(dialog, "checkBins")->setChecked(true);
        spin(dialog, "spinBins")->setValue(1000);
        // Escape and Cancel both end as Rejected, but only the Cancel button restores the widgets.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Params lag behind the form here: the widgets show 1000 bins while params still have 0.
        QCOMPARE(paramsText(dialog), kFormParams);
        const QString edited = widgetState(dialog);
        QVERIFY(edited.contains(QLatin1String("spinBins=1000/1")));

        // The next show records the edits, so Cancel then leaves them standing.
        dialog.show();
        check(dialog, "checkBins")->setChecked(false);
        clickButton(dialog, QDialogButtonBox::Cancel);
        QCOMPARE(widgetState(dialog), edited);

        // Shut-down saves the edits, and the next start makes them params.
        dialog.saveSettings();
        // A second dialog stands in for a restart: it shares nothing with the first except the
        // settings store.
        WSOpts next;
        next.loadSettings();
        QVERIFY(paramsText(next).contains(QLatin1String(R"("bins": 1000)")));
    }

    void settings_roundTrip()
    {
        // Toggling every box flips each default, so checkSA ends unticked and the rest ticked. No
        // widget is left at its default, and a value that failed to be saved or restored would
        // show up.
        WSOpts dialog;
        dialog.loadSettings();
        for (const char *name : kChecks)
            check(dialog, name)->toggle();
        polarization(dialog)->setValue(-0.25);
        spin(dialog, "spinThreads")->setValue(12);
        spin(dialog, "spinBins")->setValue(2000);
        spin(dialog, "spinABins")->setValue(360);
        dialog.saveSettings();

        WSOpts next;
        next.loadSettings();
        QCOMPARE(widgetState(next), widgetState(dialog));
        QCOMPARE(paramsText(next), QStringLiteral(R"({"polarization": -0.25, "threads": 12, "bins": 2000, )"
                                                  R"("abins": 360, "solidangle": false, "qelsin": true, )"
                                                  R"("double": true, "i_cake": true, "i_azimuth": true})"));
        // Each widget has its own key, made of WSOpts/ and the object name. Renaming a widget or a
        // key would lose the values users have already stored.
        QSettings store;
        QCOMPARE(store.value(QStringLiteral("WSOpts/spinThreads")).toInt(), 12);
        QCOMPARE(store.value(QStringLiteral("WSOpts/checkSA")).toBool(), false);
    }

    // Stored values are limited by the widgets' own ranges and precision. Threads of 80 become 50
    // and -3 becomes 1; a polarization of 0.456 is rounded to 0.46 and -7.5 is raised to -1.00.
    // Text that is not a number ends at the value an empty store shows, 1 or 0.00.
    void restore_passesThroughWidgets_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("threads above the maximum") << "spinThreads" << QVariant(80) << "50";
        QTest::newRow("threads below the minimum") << "spinThreads" << QVariant(-3) << "1";
        QTest::newRow("bins 0 shows 1") << "spinBins" << QVariant(0) << "1";
        QTest::newRow("abins above the maximum") << "spinABins" << QVariant(250000) << "100000";
        QTest::newRow("polarization rounded") << "spinPol" << QVariant(0.456) << "0.46";
        QTest::newRow("polarization clamped") << "spinPol" << QVariant(-7.5) << "-1.00";
        QTest::newRow("polarization not a number") << "spinPol" << QVariant(QStringLiteral("high")) << "0.00";
        QTest::newRow("threads not a number") << "spinThreads" << QVariant(QStringLiteral("many")) << "1";
    }

    void restore_passesThroughWidgets()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QSettings().setValue(QStringLiteral("WSOpts/") + key, stored);
        // Without this tick params would report 0 threads, and the check at the end could not see
        // the clamped number.
        QSettings().setValue(QStringLiteral("WSOpts/checkThreads"), true);
        WSOpts dialog;
        dialog.loadSettings();
        // The settings key doubles as the object name, so one column serves both lookups.
        QCOMPARE(dialog.findChild<QAbstractSpinBox *>(key)->text(), shown);
        // Params must carry the clamped value and not the stored one: 80 in the store has to
        // appear as 50 here too.
        if (key == QLatin1String("spinThreads"))
            QVERIFY(paramsText(dialog).contains(QStringLiteral(R"("threads": %1,)").arg(shown)));
    }

    void restore_unreadableTick_usesDefault()
    {
        // The two boxes have opposite defaults, so no single fallback value passes both checks.
        // QVariant's own conversion would read either text as true, since only an empty string, 0
        // and false count as false, and checkCake would then come up ticked.
        QSettings().setValue(QStringLiteral("WSOpts/checkSA"), QStringLiteral("maybe"));
        QSettings().setValue(QStringLiteral("WSOpts/checkCake"), QStringLiteral("yes please"));
        WSOpts dialog;
        dialog.loadSettings();
        QVERIFY(check(dialog, "checkSA")->isChecked());
        QVERIFY(!check(dialog, "checkCake")->isChecked());
    }
};

QTEST_MAIN(TestWSOpts)
#include "tst_wsopts.moc"
