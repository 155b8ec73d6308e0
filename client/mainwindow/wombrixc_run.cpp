// The run controls: the parameter sets sent on Run, Stop, the speed options and the beamline choice, and the
// display of each job's state in its tab.
#include "jobtab.h"
#include "paramsets.h"
#include "prompts.h"
#include "tools.h"
#include "ui_wombrixc.h"
#include "wdark.h"
#include "wombrixc.h"
#include "wsaxsparams.h"
#include "wsopts.h"

#include <algorithm>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

namespace {

namespace paramsets = ombrix::paramsets;
namespace prompts = ombrix::prompts;
using ombrix::fileNameOf;
using ombrix::JobTab;
using ombrix::Json;
using ombrix::saxsTab;
using ombrix::waxsTab;

// The receivers tell the two jobs apart by these words: connectSignals sends "saxs" to the SAXS
// plot window and anything else to the WAXS one, so a misspelt kind would end up there without an
// error.
const QString SaxsKind = QStringLiteral("saxs");
const QString WaxsKind = QStringLiteral("waxs");

// One reader serves both kinds because JobTab names the widgets. The background text is passed on
// unsplit; separating its paths is left to paramsets.
paramsets::TabFields tabFields(const JobTab &tab)
{
    paramsets::TabFields fields;
    fields.path = tab.dir->text();
    fields.poni = tab.poni->text();
    fields.bkgCoef = tab.bkgCoef->value();
    fields.background = tab.background->text();
    fields.mask = tab.mask->text();
    fields.detector = tab.detector->currentText();
    fields.aziStart = tab.aziStart->value();
    fields.aziStop = tab.aziStop->value();
    fields.slices = tab.slices->isChecked();
    fields.azimuthChecked = tab.azimuth->isChecked();
    fields.radStart = tab.radStart->value();
    fields.radStop = tab.radStop->value();
    fields.useRadial = tab.radial->isChecked();
    return fields;
}

// Any radio of a group will do as the argument: the tag comes from whichever button of its group
// is checked. Without a group or a checked button the result is an empty text.
QString checkedTag(const QAbstractButton *radio)
{
    const QAbstractButton *checked = radio->group() ? radio->group()->checkedButton() : nullptr;
    return checked ? checked->property(WOmbrix::TagProperty).toString() : QString();
}

paramsets::SharedFields sharedFields(const Ui::WOmbrix &ui)
{
    paramsets::SharedFields fields;
    fields.beamline = checkedTag(ui.tarqRadio);
    fields.units = checkedTag(ui.tthRadio);
    fields.speed = ui.speedCheckBox->isChecked();
    // Enabled and ticked are read separately, since a disabled box can still carry a tick;
    // speedSet weighs the two.
    fields.sspeedEnabled = ui.sspeedCheckBox->isEnabled();
    fields.sspeedTicked = ui.sspeedCheckBox->isChecked();
    fields.save = ui.edfCheckBox->isChecked();
    fields.extTicked = ui.extCheckBox->isChecked();
    fields.ext = ui.extEdit->text();
    fields.subdirTicked = ui.subdirCheckBox->isChecked();
    fields.subdir = ui.subdirEdit->text();
    fields.multiTicked = ui.multiCheckBox->isChecked();
    fields.multicolumn = ui.multiEdit->text();
    return fields;
}

// Job states come from the server; an entry of an unexpected type is shown as its JSON text rather than
// dropped, so the user sees what the server said.
QString entryText(const Json &state, const char *key, const Json &fallback)
{
    const auto it = state.find(key);
    const Json &value = it == state.end() ? fallback : *it;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(ombrix::wire::toJsonText(value));
}

// A missing entry, or one that is neither a boolean nor a number, counts as not running: true and
// 1 give true; 0, null and the text "true" give false.
bool isRunning(const Json &state)
{
    const auto it = state.find("running");
    if (it == state.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    return it->is_number() && it->get<double>() != 0.0;
}

// The texts come from the server: the labels show plain text, and the tooltip, which would take a text
// with tags for rich text, gets it escaped.
void setElidedText(QLabel *label, const QString &text)
{
    label->setText(WOmbrix::formatLabelText(text));
    // Escaping keeps the full text literal, and WhiteSpacePre keeps its blanks and line breaks. An
    // empty text clears the tooltip left by the previous state.
    label->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre));
}

} // namespace

QString WOmbrix::formatLabelText(const QString &text)
{
    // Counted in characters, so a surrogate pair is never cut in half.
    qsizetype start = text.size();
    int characters = 0;
    while (start > 0 && characters < MaxLabelLen) {
        --start;
        // After the step back, `start` may sit on the low half of a pair; moving on to the high
        // half makes the pair count as one character. The test for start > 0 keeps the look at the
        // preceding unit inside the text.
        if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
            --start;
        ++characters;
    }
    // Fewer than MaxLabelLen counted means the walk reached the beginning: 39 characters come back
    // unchanged. With exactly 40, `start` is 0 and the whole text still gets the dots; with 50,
    // the first 10 are dropped.
    if (characters < MaxLabelLen)
        return text;
    return QStringLiteral("...") + text.mid(start);
}

void WOmbrix::on_runWaxsButton_clicked(int run)
{
    const JobTab tab = waxsTab(*ui);
    if (!canRun(tab, run))
        return;
    paramsets::WaxsFields waxs;
    waxs.multiply = ui->multiplyLineEdit->text();
    waxs.normalization = ui->comboNorm->currentText();
    waxs.normStart = ui->spinWaxsBkgStart->value();
    waxs.normStop = ui->spinWaxsBkgStop->value();
    // The field's validator lets unfinished entries such as "1e" stand, so the text is checked
    // again before a real run. Priming skips this, and waxsParams then falls back to 1.
    if (run != 0 && !paramsets::multiplyCalibration(waxs.multiply)) {
        prompts::message(this, prompts::Icon::Critical, tab.errorTitle,
                         QStringLiteral("Multiply has to be a number written with \".\" as the decimal point, "
                                        "such as 2 or 1.5e-3, or empty for 1."));
        return;
    }
    // The same set reaches the connector and, through the second connection to runSignal,
    // jobStarted of the WAXS plot window.
    emit runSignal(
        paramsets::waxsParams(run, tabFields(tab), waxs, sharedFields(*ui), wsopts->params(), wWaxsDark->params()),
        WaxsKind);
}

void WOmbrix::on_runSaxsButton_clicked(int run)
{
    const JobTab tab = saxsTab(*ui);
    if (!canRun(tab, run))
        return;
    emit runSignal(paramsets::saxsParams(run, tabFields(tab), sharedFields(*ui), wsopts->params(),
                                         wSaxsParams->params(), wSaxsDark->params()),
                   SaxsKind);
}

void WOmbrix::on_runWaxsButton_clicked()
{
    on_runWaxsButton_clicked(1);
}

void WOmbrix::on_runSaxsButton_clicked()
{
    on_runSaxsButton_clicked(1);
}

// Only emptiness is tested, not whether the folder or file exists. A refusal shows its message
// here, so callers just return.
bool WOmbrix::canRun(const JobTab &tab, int run)
{
    // The start-up priming hands over whatever the fields hold.
    if (run == 0 || (!tab.dir->text().isEmpty() && !tab.poni->text().isEmpty()))
        return true;
    prompts::message(this, prompts::Icon::Critical, tab.errorTitle,
                     QStringLiteral("You have to set folder and poni file, at least."));
    return false;
}

// Needs no canRun, so a job can be stopped after its fields were cleared. The buttons don't change
// here; showJobState swaps them when a state arrives.
void WOmbrix::on_stopWaxsButton_clicked()
{
    emit runSignal(paramsets::stopSet(), WaxsKind);
}

void WOmbrix::on_stopSaxsButton_clicked()
{
    emit runSignal(paramsets::stopSet(), SaxsKind);
}

// The speed boxes are shared by both jobs, so each change goes out once per kind. The set holds
// just the two speed entries, and the plot windows' jobStarted receives it as well.
void WOmbrix::emitSpeed()
{
    const Json speed = paramsets::speedSet(sharedFields(*ui));
    emit runSignal(speed, SaxsKind);
    emit runSignal(speed, WaxsKind);
}

void WOmbrix::on_speedCheckBox_toggled(bool checked)
{
    ui->sspeedCheckBox->setEnabled(checked);
    // Clearing a ticked box fires on_sspeedCheckBox_toggled, which frees the multicolumn box and
    // calls emitSpeed itself. Unticking speed with super speed on therefore sends the speed set
    // twice per kind, both times with the final values.
    if (!checked)
        ui->sspeedCheckBox->setChecked(false);
    emitSpeed();
}

void WOmbrix::on_sspeedCheckBox_toggled(bool checked)
{
    // Super speed and multicolumn exclude each other. Turning super speed off makes the
    // multicolumn box available again but doesn't bring back its tick.
    ui->multiCheckBox->setEnabled(!checked);
    if (checked)
        ui->multiCheckBox->setChecked(false);
    emitSpeed();
}

void WOmbrix::on_tarqRadio_toggled(bool checked)
{
    // Switching beamlines toggles both radios of the group; the one losing its check returns here,
    // so a switch is announced once, with the new tag.
    if (!checked)
        return;
    emit beamlineToggledSignal(ui->tarqRadio->property(TagProperty).toString());
    ui->tabWidget->setTabEnabled(saxsTab(*ui).index, false);
}

void WOmbrix::on_marvekRadio_toggled(bool checked)
{
    if (!checked)
        return;
    emit beamlineToggledSignal(ui->marvekRadio->property(TagProperty).toString());
    // Undoes the disabling in on_tarqRadio_toggled; the SAXS tab can be used with this beamline
    // only.
    ui->tabWidget->setTabEnabled(saxsTab(*ui).index, true);
}

void WOmbrix::showSaxsState(const Json &state)
{
    showJobState(saxsTab(*ui), state);
}

void WOmbrix::showWaxsState(const Json &state)
{
    showJobState(waxsTab(*ui), state);
}

// Each state redraws the whole display, and entries it lacks fall back to defaults instead of
// keeping the previous text.
void WOmbrix::showJobState(const JobTab &tab, const Json &state)
{
    const bool running = isRunning(state);
    setLamp(tab.lamp, tab.index, running);
    // The path is shown only while the job runs; a running state without one reads "unknown".
    setElidedText(tab.state, running ? entryText(state, "path", "unknown") : QStringLiteral("stopped"));
    tab.run->setVisible(!running);
    tab.stop->setVisible(running);
    setElidedText(tab.lastFile, fileNameOf(entryText(state, "imageFile", "")));
    // A total of 12 and an all of 100 read "12 of 100"; with both missing the label says "0 of 0".
    setElidedText(tab.total, entryText(state, "total", 0) + QStringLiteral(" of ") + entryText(state, "all", 0));
}
