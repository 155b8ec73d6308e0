// The fields of the SAXS and WAXS tabs and of the Server tab's output options: the file and folder pickers,
// the clear buttons, the rules that enable fields, and the buttons that open the tabs' secondary windows.
#include "jobtab.h"
#include "prompts.h"
#include "tools.h"
#include "ui_wombrixc.h"
#include "wdark.h"
#include "wmask.h"
#include "wombrixc.h"
#include "wplot.h"
#include "wsaxsparams.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

namespace {

namespace prompts = ombrix::prompts;
using ombrix::folderOf;
using ombrix::JobTab;
using ombrix::saxsTab;
using ombrix::waxsTab;

// ".omsk" is the mask editor's own file; the ".npz" entries stay for masks kept as NumPy archives.
const QString MaskFilter = QStringLiteral("Masks (*.msk *.npz *.omsk);;Fit2D mask (*.msk);;Ombrix mask (*.omsk *.npz)");

// The field's present text goes to the prompt as its starting folder. An empty answer leaves the
// field as it was, so backing out of the prompt does not erase a path.
void pickFolder(QWidget *parent, QLineEdit *field)
{
    const QString folder = prompts::existingFolder(parent, QStringLiteral("Select folder"), field->text());
    if (!folder.isEmpty())
        field->setText(folder);
}

// The field holds a file, so the prompt is given that file's folder rather than the whole path. As
// in pickFolder, an empty answer changes nothing.
void pickPoni(QWidget *parent, QLineEdit *field)
{
    const QString path = prompts::openFile(parent, QStringLiteral("Select poni file"), folderOf(field->text()),
                                           QStringLiteral("Poni (*.poni)"));
    if (!path.isEmpty())
        field->setText(path);
}

void pickBackground(QWidget *parent, QLineEdit *field)
{
    // The field keeps all chosen frames in one text, parted by semicolons; the first one decides
    // the folder offered. From "/d/a.edf;/d/b.edf" this takes "/d/a.edf", and an empty field gives
    // an empty string.
    const QString first = field->text().section(QLatin1Char(';'), 0, 0);
    const QStringList paths = prompts::openFiles(parent, QStringLiteral("Select background files"), folderOf(first),
                                                 QStringLiteral("Frames (*.edf *.cbf)"));
    // A new choice replaces the whole list instead of adding to it.
    if (!paths.isEmpty())
        field->setText(paths.join(QLatin1Char(';')));
}

void pickMask(QWidget *parent, QLineEdit *field)
{
    // Unlike the poni and background pickers, this hands over the field's full text, not just its
    // folder.
    const QString path = prompts::openFile(parent, QStringLiteral("Select mask file"), field->text(), MaskFilter);
    if (!path.isEmpty())
        field->setText(path);
}

void enableRadial(const JobTab &tab, bool checked)
{
    tab.radStart->setEnabled(checked);
    tab.radStop->setEnabled(checked);
}

void enableAzimuth(const JobTab &tab, bool checked)
{
    // Turning the azimuth range off also turns slicing off, before its box is disabled. Turning
    // the range on again enables the box but does not tick it.
    if (!checked)
        tab.slices->setChecked(false);
    tab.slices->setEnabled(checked);
    tab.aziStart->setEnabled(checked);
    tab.aziStop->setEnabled(checked);
}

void showSlices(const JobTab &tab, bool checked)
{
    // The second azimuth field serves as the end of the range or, with slices on, as the step.
    // Only the label changes here; the number already entered stays and is read under its new
    // meaning.
    tab.azimuthLabel->setText(checked ? QStringLiteral("and step") : QStringLiteral("and stop"));
}

} // namespace

void WOmbrix::on_extCheckBox_toggled(bool checked)
{
    // Disabling keeps the text, so ticking the box again brings back what was typed. Loading
    // settings reaches this handler too, whenever it changes the box.
    ui->extEdit->setEnabled(checked);
}

void WOmbrix::on_subdirCheckBox_toggled(bool checked)
{
    ui->subdirEdit->setEnabled(checked);
}

void WOmbrix::on_multiCheckBox_toggled(bool checked)
{
    ui->multiEdit->setEnabled(checked);
}

void WOmbrix::on_saxsDetectorComboBox_currentIndexChanged(int index)
{
    const JobTab tab = saxsTab(*ui);
    // The item is looked up by the index from the signal. With no item selected the index is -1,
    // as after loading a detector name that the list lacks; itemText() then gives an empty string
    // and the dark files are disabled.
    tab.darkFiles->setEnabled(tab.detector->itemText(index) == QLatin1String("Frelon"));
    // Emitted on every change of detector, whether or not the new one takes dark files.
    emit applySaxsDarkSignal();
}

void WOmbrix::on_waxsDetectorComboBox_currentIndexChanged(int index)
{
    const JobTab tab = waxsTab(*ui);
    tab.darkFiles->setEnabled(tab.detector->itemText(index) == QLatin1String("Frelon"));
    emit applyWaxsDarkSignal();
}

void WOmbrix::on_darkFilesButton_clicked()
{
    // exec() runs the window modally: this handler returns only once it is closed. The mask
    // editors below are shown without blocking instead.
    wSaxsDark->exec();
}

void WOmbrix::on_waxsDarkFilesButton_clicked()
{
    wWaxsDark->exec();
}

void WOmbrix::on_advancedButton_clicked()
{
    wSaxsParams->exec();
}

void WOmbrix::on_saxsMakeMaskButton_clicked()
{
    // show() does nothing for a window that is already open, so raise() and activateWindow() bring
    // one hidden behind others to the front and give it the focus.
    wSaxsMask->show();
    wSaxsMask->raise();
    wSaxsMask->activateWindow();
}

void WOmbrix::on_waxsMakeMaskButton_clicked()
{
    wWaxsMask->show();
    wWaxsMask->raise();
    wWaxsMask->activateWindow();
}

void WOmbrix::on_saxsPlotButton_toggled(bool checked)
{
    // The plot window follows the button's checked state, so code that checks the button, as
    // loading a settings file does, opens the window through here.
    saxsPlot->setVisible(checked);
}

void WOmbrix::on_waxsPlotButton_toggled(bool checked)
{
    waxsPlot->setVisible(checked);
}

void WOmbrix::on_saxsFolderButton_clicked()
{
    pickFolder(this, ui->saxsDirLineEdit);
}

void WOmbrix::on_waxsFolderButton_clicked()
{
    pickFolder(this, ui->waxsDirLineEdit);
}

void WOmbrix::on_saxsPoniButton_clicked()
{
    pickPoni(this, ui->saxsPoniLineEdit);
}

void WOmbrix::on_waxsPoniButton_clicked()
{
    pickPoni(this, ui->waxsPoniLineEdit);
}

void WOmbrix::on_saxsBkgButton_clicked()
{
    pickBackground(this, ui->saxsBkgLineEdit);
}

void WOmbrix::on_waxsBkgButton_clicked()
{
    pickBackground(this, ui->waxsBkgLineEdit);
}

void WOmbrix::on_saxsMaskButton_clicked()
{
    pickMask(this, ui->saxsMaskLineEdit);
}

void WOmbrix::on_waxsMaskButton_clicked()
{
    pickMask(this, ui->waxsMaskLineEdit);
}

void WOmbrix::on_saxsDirClearButton_clicked()
{
    // The helper is told which button fired. sender() is valid only while a signal is being
    // delivered; called directly, outside any slot run by a signal, this would pass null.
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_saxsPoniClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_saxsMaskClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_saxsBkgClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_waxsDirClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_waxsPoniClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_waxsMaskClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_waxsBkgClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WOmbrix::on_saxsRadialCheckBox_toggled(bool checked)
{
    enableRadial(saxsTab(*ui), checked);
}

void WOmbrix::on_waxsRadialCheckBox_toggled(bool checked)
{
    enableRadial(waxsTab(*ui), checked);
}

void WOmbrix::on_saxsAzimuthCheckBox_toggled(bool checked)
{
    enableAzimuth(saxsTab(*ui), checked);
}

void WOmbrix::on_waxsAzimuthCheckBox_toggled(bool checked)
{
    enableAzimuth(waxsTab(*ui), checked);
}

void WOmbrix::on_saxsSlicesCheckBox_toggled(bool checked)
{
    showSlices(saxsTab(*ui), checked);
}

void WOmbrix::on_waxsSlicesCheckBox_toggled(bool checked)
{
    showSlices(waxsTab(*ui), checked);
}

void WOmbrix::on_comboNorm_currentTextChanged(const QString &text)
{
    // The comparison is exact and case-sensitive; with any other text both limits are disabled but
    // keep their values.
    const bool background = text == QLatin1String("Bkg");
    ui->spinWaxsBkgStart->setEnabled(background);
    ui->spinWaxsBkgStop->setEnabled(background);
}
