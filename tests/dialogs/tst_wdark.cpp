/*
 * Tests the dialog for dark, flood and spline files, which exists in a "saxs" and a "waxs" kind.
 * Three states are kept apart: the fields on screen, the parameters last computed from them, and
 * the settings store. OK, or a direct call of its slot, takes the fields into the parameters;
 * Cancel brings the fields back from them; loading fills the fields from the store and computes;
 * saving writes the fields as they stand. The store is emptied before each case, so a case sees
 * only what it wrote itself.
 */
#include "darkfields.h"
#include "dialogtest.h"
#include "prompts.h"
#include "wdark.h"
#include "wire.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using ombrix::prompts::FileDialog;

namespace {

// Comparing the JSON text pins the order of the keys and the type of each value, so an empty text
// and an empty list stay distinguishable.
QString paramsText(const WDark &dialog)
{
    return QString::fromStdString(ombrix::wire::toJsonText(dialog.params()));
}

// The row name is the stem of three object names: "bkg" leads to bkgLineEdit, bkgButton and
// bkgClearButton. The tables and loops below rely on this.
QLineEdit *edit(const WDark &dialog, const QString &row)
{
    return dialog.findChild<QLineEdit *>(row + QStringLiteral("LineEdit"));
}

QCheckBox *incidence(const WDark &dialog)
{
    return dialog.findChild<QCheckBox *>(QStringLiteral("incidenceCheckBox"));
}

// Clicks the real button, so the button box's signals and the closing of the dialog are tested
// too, unlike the cases that call the slot directly.
void clickButton(const WDark &dialog, QDialogButtonBox::StandardButton which)
{
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which)->click();
}

// bkg, sample, spline, flood fields and the tick, as one comparable text.
QString fields(const WDark &dialog)
{
    QStringList texts;
    for (const char *row : {"bkg", "sample", "spline", "flood"})
        texts << edit(dialog, QLatin1String(row))->text();
    // The tick is written as 0 or 1 and so is never an empty piece, which the clear button test
    // counts on.
    texts << QString::number(incidence(dialog)->isChecked());
    return texts.join(QLatin1Char('|'));
}

// Takes the values in the order in which fields() prints them. It changes only the widgets; the
// parameters stay as they were until the next computation.
void fill(const WDark &dialog, const QString &bkg, const QString &sample, const QString &spline, const QString &flood,
          bool tick)
{
    edit(dialog, QStringLiteral("bkg"))->setText(bkg);
    edit(dialog, QStringLiteral("sample"))->setText(sample);
    edit(dialog, QStringLiteral("spline"))->setText(spline);
    edit(dialog, QStringLiteral("flood"))->setText(flood);
    incidence(dialog)->setChecked(tick);
}

} // namespace

class TestWDark : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dialogtest::setUp(); }
    void init() { dialogtest::clearStore(); }
    void cleanup() { DIALOGTEST_CHECK_SLOTS(); }

    // The folder is the text before the last slash, without doubled slashes at its end. The root
    // keeps its single slash, since an empty text means "no folder", as for a bare name or an
    // empty path.
    void folderPart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("absolute") << "/data/dark/a.edf"
                                  << "/data/dark";
        QTest::newRow("relative") << "dark/a.edf"
                                  << "dark";
        QTest::newRow("bare name") << "a.edf"
                                   << "";
        QTest::newRow("in the root") << "/a.edf"
                                     << "/";
        QTest::newRow("doubled slash") << "/data//a.edf"
                                       << "/data";
        QTest::newRow("empty") << ""
                               << "";
    }

    void folderPart()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QCOMPARE(ombrix::folderPart(path), folder);
    }

    // Until the first computation the dark entries are empty texts, afterwards they are lists. The
    // type therefore tells whether a computation has taken place.
    void construction_textsUntilFirstComputation()
    {
        WDark dialog(QStringLiteral("saxs"));
        QCOMPARE(paramsText(dialog), QStringLiteral(R"({"darkSample": "", "darkBackground": "", "flood": "", )"
                                                    R"("spline": "", "incidence": false})"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Frelon corrections"));
        // Loading also computes. With an empty store the empty fields must become empty lists, not
        // lists holding one empty name.
        dialog.loadSettings();
        QCOMPARE(paramsText(dialog), QStringLiteral(R"({"darkSample": [], "darkBackground": [], "flood": "", )"
                                                    R"("spline": "", "incidence": false})"));
    }

    void ok_computesParams()
    {
        WDark dialog(QStringLiteral("waxs"));
        dialog.show();
        // The dark fields are lists split at ";": " /d/s.edf ;  ; /d/t.edf" gives three pieces,
        // which are trimmed, and the blank one is dropped, leaving two. The ";" at the end of the
        // background field likewise adds nothing. Flood and spline are single paths and keep their
        // blanks.
        fill(dialog, QStringLiteral("/d/b1.edf; /d/b2.edf;"), QStringLiteral(" /d/s.edf ;  ; /d/t.edf"),
             QStringLiteral(" /d/f.spline"), QStringLiteral("/d/flood.edf "), true);
        clickButton(dialog, QDialogButtonBox::Ok);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(paramsText(dialog), QStringLiteral(R"({"darkSample": ["/d/s.edf", "/d/t.edf"], )"
                                                    R"("darkBackground": ["/d/b1.edf", "/d/b2.edf"], )"
                                                    R"("flood": "/d/flood.edf ", "spline": " /d/f.spline", )"
                                                    R"("incidence": true})"));
    }

    // The fields come back from the computed parameters and not from the text typed before OK, so
    // the sample list returns as "/d/a.edf;/d/b.edf" without its blanks. The parameters must come
    // through the cancelled round unchanged.
    void cancel_restoresNormalisedFields()
    {
        WDark dialog(QStringLiteral("saxs"));
        dialog.show();
        fill(dialog, QString(), QStringLiteral(" /d/a.edf ; /d/b.edf "), QStringLiteral("s"), QStringLiteral("f"),
             true);
        clickButton(dialog, QDialogButtonBox::Ok);
        const QString params = paramsText(dialog);

        // The second round changes all five inputs, so a row that Cancel forgot to restore would
        // show in the comparison.
        dialog.show();
        fill(dialog, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"), QString(), false);
        clickButton(dialog, QDialogButtonBox::Cancel);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(fields(dialog), QStringLiteral("|/d/a.edf;/d/b.edf|s|f|1"));
        QCOMPARE(paramsText(dialog), params);
    }

    // Escape closes the dialog without the restoring that Cancel does. The edits stay in the
    // fields, outside the parameters, until something computes again.
    void escape_keepsEdits_nextComputationTakesThem()
    {
        WDark dialog(QStringLiteral("saxs"));
        dialog.loadSettings();
        const QString params = paramsText(dialog);
        dialog.show();
        fill(dialog, QStringLiteral("b.edf"), QString(), QString(), QString(), true);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(fields(dialog), QStringLiteral("b.edf||||1"));
        QCOMPARE(paramsText(dialog), params);

        // A detector change recomputes while the dialog is closed; it must not report an acceptance.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Called directly, as code outside the dialog does while it is closed. The slot must take
        // over the edits left by Escape, yet neither show the dialog nor emit accepted, which
        // listeners would take for a press of OK.
        dialog.on_buttonBox_accepted();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(accepted.count(), 0);
        QVERIFY(paramsText(dialog).contains(QLatin1String(R"("darkBackground": ["b.edf"])")));
        QVERIFY(paramsText(dialog).contains(QLatin1String(R"("incidence": true)")));
    }

    // The two dark rows ask for several files and join them with ";", while spline and flood ask
    // for one. The picker kind travels as an int, so the enum needs no metatype declaration.
    void openButtons_askAndFill_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("shown");
        // The two files lie in different folders, so the test can tell that the first one's folder
        // is remembered and not the last one's.
        const QStringList two{QStringLiteral("/data/d1/a.edf"), QStringLiteral("/data/d2/b.edf")};
        QTest::newRow("dark background") << "bkg" << int(FileDialog::OpenFiles) << "Select files"
                                         << "EDF Images (*.edf)" << two << "/data/d1/a.edf;/data/d2/b.edf";
        QTest::newRow("dark sample") << "sample" << int(FileDialog::OpenFiles) << "Select files"
                                     << "EDF Images (*.edf)" << two << "/data/d1/a.edf;/data/d2/b.edf";
        QTest::newRow("spline") << "spline" << int(FileDialog::OpenFile) << "Select file"
                                << "Spline file (*.spline)" << QStringList{QStringLiteral("/data/d1/f.spline")}
                                << "/data/d1/f.spline";
        QTest::newRow("flood") << "flood" << int(FileDialog::OpenFile) << "Select file"
                               << "EDF Images (*.edf)" << QStringList{QStringLiteral("/data/d1/flood.edf")}
                               << "/data/d1/flood.edf";
    }

    void openButtons_askAndFill()
    {
        QFETCH(QString, row);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        QFETCH(QStringList, chosen);
        QFETCH(QString, shown);
        QStringList asked;
        QStringList answer;
        // Replaces the file picker until the end of the test, so no real dialog opens. The
        // function captures by reference: changing "answer" between clicks changes what the next
        // one returns, and "asked" collects a line per call. Both are declared earlier and so
        // outlive the hooks.
        ombrix::prompts::ScopedHooks hooks(
            {{},
             [&](FileDialog dialogKind, const QString &dialogTitle, const QString &folder,
                 const QString &dialogFilter) {
                 // One line per question, as kind|title|folder|filter. The section with index 2 is
                 // therefore the folder, which the later checks cut out.
                 asked << QStringLiteral("%1|%2|%3|%4").arg(int(dialogKind)).arg(dialogTitle, folder, dialogFilter);
                 return answer;
             }});
        // Has to be stored before loadSettings, which is where the dialog picks up the remembered
        // folder.
        QSettings().setValue(QStringLiteral("WDark/folder"), QStringLiteral("/remembered"));
        WDark dialog(QStringLiteral("saxs"));
        dialog.loadSettings();
        const QString params = paramsText(dialog);
        auto *button = dialog.findChild<QPushButton *>(row + QStringLiteral("Button"));

        // Cancelled picker: nothing changes. An empty field starts in the remembered folder.
        button->click();
        // value() gives an empty text if the picker was never asked, so the comparison fails
        // cleanly where an index would run past the list.
        QCOMPARE(asked.value(0), QStringLiteral("%1|%2|/remembered|%3").arg(kind).arg(title, filter));
        QCOMPARE(edit(dialog, row)->text(), QString());
        QCOMPARE(dialog.folder(), QStringLiteral("/remembered"));

        answer = chosen;
        button->click();
        QCOMPARE(edit(dialog, row)->text(), shown);
        // The choice moves the remembered folder from /remembered to that of the first chosen
        // file.
        QCOMPARE(dialog.folder(), QStringLiteral("/data/d1"));
        QCOMPARE(paramsText(dialog), params); // the fields reach params only at the next computation

        // A filled field starts in the folder of its first path; a bare name lets the picker choose.
        answer.clear();
        edit(dialog, row)->setText(QStringLiteral("/elsewhere/x.edf;/other/y.edf"));
        button->click();
        QCOMPARE(asked.value(2).section(QLatin1Char('|'), 2, 2), QStringLiteral("/elsewhere"));
        edit(dialog, row)->setText(QStringLiteral("x.edf;/other/y.edf"));
        button->click();
        // The first entry is the bare name x.edf, so the folder is empty. Neither /other from the
        // second entry nor the remembered /data/d1 takes its place.
        QCOMPARE(asked.value(3).section(QLatin1Char('|'), 2, 2), QString());
        // Four clicks, four questions: the picker is asked exactly once per click, also after a
        // cancelled one.
        QCOMPARE(asked.size(), 4);
    }

    // The field is plain text with ";" between the paths and has no escaping. A chosen
    // "/d/odd;name.edf" is thus split into "/d/odd" and "name.edf" at the next computation.
    void pathWithSemicolon_becomesTwoEntries()
    {
        ombrix::prompts::ScopedHooks hooks({{}, [](FileDialog, const QString &, const QString &, const QString &) {
                                                return QStringList{QStringLiteral("/d/odd;name.edf")};
                                            }});
        WDark dialog(QStringLiteral("saxs"));
        dialog.findChild<QPushButton *>(QStringLiteral("sampleButton"))->click();
        dialog.on_buttonBox_accepted();
        QVERIFY(paramsText(dialog).contains(QLatin1String(R"("darkSample": ["/d/odd", "name.edf"])")));
    }

    void clearButtons_emptyTheirOwnRow()
    {
        WDark dialog(QStringLiteral("saxs"));
        for (const char *row : {"bkg", "sample", "spline", "flood"}) {
            // Refilled for each row, because the round before has emptied one field.
            fill(dialog, QStringLiteral("b"), QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("f"), false);
            const QString name = QLatin1String(row);
            auto *button = dialog.findChild<QPushButton *>(name + QStringLiteral("ClearButton"));
            // The button is recognised by its icon, so a screen reader depends on this name.
            QVERIFY(!button->accessibleName().isEmpty());
            QVERIFY(!button->icon().pixmap(16).isNull());
            QVERIFY(!dialog.findChild<QPushButton *>(name + QStringLiteral("Button"))->icon().pixmap(16).isNull());
            button->click();
            QCOMPARE(edit(dialog, name)->text(), QString());
            QStringList remaining = fields(dialog).split(QLatin1Char('|'));
            // Exactly one empty piece among five means that the button cleared its own row and no
            // other: after the first round the text is "|s|p|f|0". The tick's 0 does not count as
            // empty.
            QCOMPARE(remaining.count(QString()), 1);
        }
    }

    // Background and sample are easy to swap between the keys, the fields and the parameters, so
    // the three are checked with a different file name in each entry.
    void restore_readsSharedKeysIntoTheirFields()
    {
        QSettings store;
        store.setValue(QStringLiteral("WDark/folder"), QStringLiteral("/f"));
        store.setValue(QStringLiteral("WDark/spline"), QStringLiteral("p.spline"));
        store.setValue(QStringLiteral("WDark/flood"), QStringLiteral("flood.edf"));
        store.setValue(QStringLiteral("WDark/darkbkg"), QStringLiteral("bkg1.edf;bkg2.edf"));
        store.setValue(QStringLiteral("WDark/darksample"), QStringLiteral("sample.edf"));
        store.setValue(QStringLiteral("WDark/incidence"), true);
        store.sync();
        // A store written before the per-kind copies existed gives both kinds the shared keys.
        for (const char *kind : {"saxs", "waxs"}) {
            // The second round also shows that loading and destroying the dialog of one kind
            // leaves the shared keys usable for the other.
            WDark dialog{QLatin1String(kind)};
            dialog.loadSettings();
            QCOMPARE(fields(dialog), QStringLiteral("bkg1.edf;bkg2.edf|sample.edf|p.spline|flood.edf|1"));
            QCOMPARE(dialog.folder(), QStringLiteral("/f"));
            QCOMPARE(paramsText(dialog), QStringLiteral(R"({"darkSample": ["sample.edf"], )"
                                                        R"("darkBackground": ["bkg1.edf", "bkg2.edf"], )"
                                                        R"("flood": "flood.edf", "spline": "p.spline", )"
                                                        R"("incidence": true})"));
        }
    }

    // Both kinds save to the shared keys and also to keys of their own. The second save overwrites
    // the shared values, so only the separate copies can give the SAXS dialog its files back.
    void restart_eachKindKeepsItsOwnFiles()
    {
        {
            // The block destroys both dialogs, so those created below can take their fields only
            // from the store, as after a restart.
            WDark saxs(QStringLiteral("saxs"));
            WDark waxs(QStringLiteral("waxs"));
            fill(saxs, QStringLiteral("sb.edf"), QStringLiteral("ss.edf"), QStringLiteral("s.spline"),
                 QStringLiteral("sf.edf"), false);
            fill(waxs, QStringLiteral("wb.edf"), QStringLiteral("ws.edf"), QStringLiteral("w.spline"),
                 QStringLiteral("wf.edf"), true);
            saxs.saveSettings(); // the close order: SAXS first, then WAXS
            waxs.saveSettings();
        }
        QSettings store;
        // The shared keys still hold the last saved instance, as before.
        QCOMPARE(store.value(QStringLiteral("WDark/darkbkg")).toString(), QStringLiteral("wb.edf"));
        QCOMPARE(store.value(QStringLiteral("WDark/darksample")).toString(), QStringLiteral("ws.edf"));
        // Still sb.edf although the shared key now holds wb.edf, so the WAXS save did not touch
        // the SAXS copy.
        QCOMPARE(store.value(QStringLiteral("WDarkSAXS/darkbkg")).toString(), QStringLiteral("sb.edf"));

        WDark saxs(QStringLiteral("saxs"));
        WDark waxs(QStringLiteral("waxs"));
        saxs.loadSettings();
        waxs.loadSettings();
        // A kind's own keys must win over the shared ones when loading; otherwise the SAXS dialog
        // would show wb.edf and the other WAXS files.
        QCOMPARE(fields(saxs), QStringLiteral("sb.edf|ss.edf|s.spline|sf.edf|0"));
        QCOMPARE(fields(waxs), QStringLiteral("wb.edf|ws.edf|w.spline|wf.edf|1"));
    }

    // Nothing is computed between typing and saving, so the store receives the raw text. Taken
    // through the parameters, it would come back tidied as "/d/run 1,2.edf;b.edf".
    void save_writesFieldsAsShown()
    {
        // Blanks, empty pieces and commas in file names all come back as they were typed.
        const QString typed = QStringLiteral(" /d/run 1,2.edf ;; b.edf");
        {
            WDark dialog(QStringLiteral("saxs"));
            // The commas matter because QSettings can also store lists: a value that came back as
            // a list of two would give an empty text from toString().
            fill(dialog, typed, QString(), QString(), QStringLiteral("a,b.edf"), false);
            dialog.saveSettings();
        }
        QCOMPARE(QSettings().value(QStringLiteral("WDark/darkbkg")).toString(), typed);
        WDark dialog(QStringLiteral("saxs"));
        dialog.loadSettings();
        // Loading computes the parameters but must not write the tidied list back into the field,
        // so the leading blank and the double ";" are still there.
        QCOMPARE(fields(dialog), typed + QStringLiteral("|||a,b.edf|0"));
    }
};

QTEST_MAIN(TestWDark)
#include "tst_wdark.moc"
