/*
 * Keeps the correction files of one job kind in two forms: the texts in the fields and the JSON in
 * m_params. Loading and accepting carry the fields into m_params through computeParams, and the
 * Cancel handler carries them back. The pickers write only to a field and to m_folder, so a picked
 * path reaches params() no sooner than a typed one. Saving reads the fields, not m_params.
 */
#include "wdark.h"

#include "darkfields.h"
#include "prompts.h"
#include "requestkeys.h"
#include "storedvalue.h"
#include "tools.h"
#include "ui_wdark.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>
#include <QStringList>

namespace requestKey = ombrix::request::key;

namespace {

const QString kSharedGroup = QStringLiteral("WDark");
const QString kEdfFilter = QStringLiteral("EDF Images (*.edf)");
const QString kSplineFilter = QStringLiteral("Spline file (*.spline)");

ombrix::Json jsonList(const QStringList &texts)
{
    // Made an array explicitly so that no paths give [], since a default Json would be null.
    ombrix::Json list = ombrix::Json::array();
    for (const QString &text : texts)
        list.push_back(text.toStdString());
    return list;
}

// Before the first computation the dark entries are still texts; afterwards they are lists.
QString fieldText(const ombrix::Json &entry)
{
    if (entry.is_string())
        return QString::fromStdString(entry.get<std::string>());
    QStringList pieces;
    if (entry.is_array()) {
        // The pieces are strings because jsonList built the array; get would throw on another
        // type.
        for (const ombrix::Json &piece : entry)
            pieces.append(QString::fromStdString(piece.get<std::string>()));
    }
    return pieces.join(QLatin1Char(';'));
}

} // namespace

// All five keys exist from the start because the Cancel handler reads them with at(), which throws
// on a missing key. For "saxs" the own group becomes "WDarkSAXS".
WDark::WDark(const QString &jobKind, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::WDark>()), m_ownGroup(kSharedGroup + jobKind.toUpper()),
      m_params({{requestKey::darkSample, ""},
                {requestKey::darkBackground, ""},
                {requestKey::flood, ""},
                {requestKey::spline, ""},
                {requestKey::incidence, false}})
{
    ui->setupUi(this);
    fixWindow();
}

WDark::~WDark() = default;

void WDark::loadSettings()
{
    const QSettings store;
    // This kind's own copy wins; a store written before it existed still gives the shared keys.
    const auto key = [&store, this](const char *name) {
        // With "saxs", "flood" is sought as WDarkSAXS/flood, then as WDark/flood. The choice is
        // made per name, so one load can mix both groups, and an own key holding an empty text
        // still wins.
        const QString own = m_ownGroup + QLatin1Char('/') + QLatin1String(name);
        return store.contains(own) ? own : kSharedGroup + QLatin1Char('/') + QLatin1String(name);
    };
    m_folder = ombrix::storedText(store, key("folder"));
    ui->splineLineEdit->setText(ombrix::storedText(store, key("spline")));
    ui->floodLineEdit->setText(ombrix::storedText(store, key("flood")));
    ui->bkgLineEdit->setText(ombrix::storedText(store, key("darkbkg")));
    ui->sampleLineEdit->setText(ombrix::storedText(store, key("darksample")));
    ui->incidenceCheckBox->setChecked(ombrix::storedBool(store, key("incidence"), false));
    // Without this, params() would still describe the fields as they were before loading, and
    // Cancel would put those old values back.
    computeParams();
}

void WDark::saveSettings() const
{
    QSettings store;
    // The shared copy ends up with the values of whichever instance saved last; the own copy is
    // what keeps the kinds apart.
    for (const QString &group : {kSharedGroup, m_ownGroup}) {
        const QString prefix = group + QLatin1Char('/');
        store.setValue(prefix + QStringLiteral("folder"), m_folder);
        store.setValue(prefix + QStringLiteral("spline"), ui->splineLineEdit->text());
        store.setValue(prefix + QStringLiteral("flood"), ui->floodLineEdit->text());
        store.setValue(prefix + QStringLiteral("darkbkg"), ui->bkgLineEdit->text());
        store.setValue(prefix + QStringLiteral("darksample"), ui->sampleLineEdit->text());
        store.setValue(prefix + QStringLiteral("incidence"), ui->incidenceCheckBox->isChecked());
    }
}

void WDark::on_buttonBox_accepted()
{
    computeParams();
    // On a hidden dialog only the params are renewed; accept() would also announce a result for a
    // dialog that is not open.
    if (isVisible())
        accept();
}

void WDark::on_buttonBox_rejected()
{
    // The fields come back from params, so a dark field returns normalised rather than as it was typed.
    ui->bkgLineEdit->setText(fieldText(m_params.at(requestKey::darkBackground)));
    ui->sampleLineEdit->setText(fieldText(m_params.at(requestKey::darkSample)));
    ui->floodLineEdit->setText(fieldText(m_params.at(requestKey::flood)));
    ui->splineLineEdit->setText(fieldText(m_params.at(requestKey::spline)));
    ui->incidenceCheckBox->setChecked(m_params.at(requestKey::incidence).get<bool>());
    // The fields are restored before closing because saveSettings would otherwise store the
    // discarded texts. m_folder is left alone, so the folder of a cancelled pick remains the start
    // for empty fields.
    reject();
}

void WDark::on_bkgButton_clicked()
{
    chooseFiles(ui->bkgLineEdit, kEdfFilter);
}

void WDark::on_sampleButton_clicked()
{
    chooseFiles(ui->sampleLineEdit, kEdfFilter);
}

void WDark::on_splineButton_clicked()
{
    chooseFile(ui->splineLineEdit, kSplineFilter);
}

void WDark::on_floodButton_clicked()
{
    chooseFile(ui->floodLineEdit, kEdfFilter);
}

void WDark::on_bkgClearButton_clicked()
{
    // sender() is the clicked button only while a signal is running this slot; a direct call would
    // pass null. The same holds for the other clear slots.
    ombrix::clearButtonSlot(this, sender());
}

void WDark::on_sampleClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WDark::on_splineClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WDark::on_floodClearButton_clicked()
{
    ombrix::clearButtonSlot(this, sender());
}

void WDark::computeParams()
{
    ombrix::Json params = ombrix::Json::object();
    params[requestKey::darkSample] = jsonList(ombrix::splitPaths(ui->sampleLineEdit->text()));
    params[requestKey::darkBackground] = jsonList(ombrix::splitPaths(ui->bkgLineEdit->text()));
    // The server judges the paths; blanks around a single path are its business, not ours.
    params[requestKey::flood] = ui->floodLineEdit->text().toStdString();
    params[requestKey::spline] = ui->splineLineEdit->text().toStdString();
    params[requestKey::incidence] = ui->incidenceCheckBox->isChecked();
    // The new object replaces the old one only when complete, so an exception on the way leaves
    // the former params intact.
    m_params = std::move(params);
}

void WDark::chooseFiles(QLineEdit *edit, const QString &filter)
{
    const QStringList paths =
        ombrix::prompts::openFiles(this, QStringLiteral("Select files"), startFolder(edit), filter);
    if (paths.isEmpty())
        return;
    // The choice replaces the former text: /d/a.edf and /d/b.edf give "/d/a.edf;/d/b.edf", and
    // m_folder becomes "/d".
    edit->setText(paths.join(QLatin1Char(';')));
    m_folder = ombrix::folderPart(paths.first());
}

void WDark::chooseFile(QLineEdit *edit, const QString &filter)
{
    const QString path = ombrix::prompts::openFile(this, QStringLiteral("Select file"), startFolder(edit), filter);
    if (path.isEmpty())
        return;
    edit->setText(path);
    m_folder = ombrix::folderPart(path);
}

QString WDark::startFolder(const QLineEdit *edit) const
{
    const QString text = edit->text();
    // A filled field starts at its own first path, so "/d/a.edf;/e/b.edf" opens "/d". A bare file
    // name gives an empty folder, not m_folder.
    if (text.isEmpty())
        return m_folder;
    return ombrix::folderPart(text.section(QLatin1Char(';'), 0, 0));
}
