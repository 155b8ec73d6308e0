/*
 * Keeps two copies of the integration options: the widgets, which the user edits freely, and
 * m_params with m_historyBudget, which the rest of the client reads. computeParams derives the
 * second from the first at construction, after loadSettings and on OK, so edits in an open dialog
 * have no effect until accepted. takeSnapshot records the widgets when the dialog is shown, and
 * the Cancel button's slot puts them back through restoreSnapshot. loadSettings and saveSettings
 * move the widget values from and to QSettings.
 */
#include "wsopts.h"

#include "default.h"
#include "requestkeys.h"
#include "storedvalue.h"
#include "ui_wsopts.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QSpinBox>

namespace requestKey = ombrix::request::key;

namespace {

const QString kGroup = QStringLiteral("WSOpts/");
constexpr int kDefaultHistoryMiB = 256;

// Settings order of the check boxes and spin boxes, with their defaults for an empty store.
struct CheckKey
{
    // Serves both as the settings key under kGroup and as the object name in the form.
    // loadSettings and saveSettings dereference the findChild result directly, so a QCheckBox of
    // exactly this name has to exist.
    const char *name;
    bool fallback;
};
constexpr CheckKey kCheckKeys[] = {
    {"checkThreads", false}, {"checkBins", false},   {"checkABins", false},  {"checkPol", false}, {"checkChi", false},
    {"checkCake", false},    {"checkDouble", false}, {"checkQelsin", false}, {"checkSA", true},
};

} // namespace

WSOpts::WSOpts(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::WSOpts>())
{
    ui->setupUi(this);
    // Set before any value is loaded, so that setValue clamps a stored thread count above the
    // limit.
    ui->spinThreads->setMaximum(ombrix::MAX_THREADS);
    fixWindow();
    computeParams();
}

WSOpts::~WSOpts() = default;

void WSOpts::loadSettings()
{
    const QSettings store;
    for (const CheckKey &key : kCheckKeys) {
        const QString name = QLatin1String(key.name);
        findChild<QCheckBox *>(name)->setChecked(ombrix::storedBool(store, kGroup + name, key.fallback));
    }
    // The spin boxes clamp and round what the store holds, so an empty store shows 0.00 and 1, not the form's values.
    ui->spinPol->setValue(ombrix::storedDouble(store, kGroup + QStringLiteral("spinPol"), 0.0));
    ui->spinBins->setValue(ombrix::storedInt(store, kGroup + QStringLiteral("spinBins"), 0));
    ui->spinABins->setValue(ombrix::storedInt(store, kGroup + QStringLiteral("spinABins"), 0));
    ui->spinThreads->setValue(ombrix::storedInt(store, kGroup + QStringLiteral("spinThreads"), 1));
    ui->spinHistory->setValue(ombrix::storedInt(store, kGroup + QStringLiteral("spinHistory"), kDefaultHistoryMiB));
    // Setting the widgets does not touch m_params; without this call jobs would keep the options
    // from before the load.
    computeParams();
}

void WSOpts::saveSettings() const
{
    QSettings store;
    for (const CheckKey &key : kCheckKeys) {
        const QString name = QLatin1String(key.name);
        store.setValue(kGroup + name, findChild<QCheckBox *>(name)->isChecked());
    }
    store.setValue(kGroup + QStringLiteral("spinPol"), ui->spinPol->value());
    store.setValue(kGroup + QStringLiteral("spinBins"), ui->spinBins->value());
    store.setValue(kGroup + QStringLiteral("spinABins"), ui->spinABins->value());
    store.setValue(kGroup + QStringLiteral("spinThreads"), ui->spinThreads->value());
    store.setValue(kGroup + QStringLiteral("spinHistory"), ui->spinHistory->value());
}

void WSOpts::showEvent(QShowEvent *event)
{
    takeSnapshot();
    QDialog::showEvent(event);
}

// A tick only changes whether the number can be edited. The number itself survives an untick, and
// m_params sees neither until computeParams runs.
void WSOpts::on_checkPol_toggled(bool checked)
{
    ui->spinPol->setEnabled(checked);
}

void WSOpts::on_checkThreads_toggled(bool checked)
{
    ui->spinThreads->setEnabled(checked);
}

void WSOpts::on_checkBins_toggled(bool checked)
{
    ui->spinBins->setEnabled(checked);
}

void WSOpts::on_checkABins_toggled(bool checked)
{
    ui->spinABins->setEnabled(checked);
}

void WSOpts::on_buttonBox_accepted()
{
    computeParams();
    accept();
}

void WSOpts::on_buttonBox_rejected()
{
    // m_params needs no undoing, since edits do not reach it before OK; only the widgets go back.
    restoreSnapshot();
    reject();
}

void WSOpts::computeParams()
{
    ombrix::Json params = ombrix::Json::object();
    // The server tells "off" from a value by the type: -2 (an integer) or a float factor; 0 threads or bins.
    if (ui->checkPol->isChecked())
        params[requestKey::polarization] = ui->spinPol->value();
    else
        params[requestKey::polarization] = ombrix::request::fallback::polarizationOff;
    params[requestKey::threads] = ui->checkThreads->isChecked() ? ui->spinThreads->value() : 0;
    params[requestKey::bins] = ui->checkBins->isChecked() ? ui->spinBins->value() : 0;
    params[requestKey::abins] = ui->checkABins->isChecked() ? ui->spinABins->value() : 0;
    params[requestKey::solidAngle] = ui->checkSA->isChecked();
    params[requestKey::qelsin] = ui->checkQelsin->isChecked();
    params[requestKey::doublePrecision] = ui->checkDouble->isChecked();
    params[requestKey::cake] = ui->checkCake->isChecked();
    params[requestKey::chi] = ui->checkChi->isChecked();
    m_params = std::move(params);
    // The spin box counts MiB and the shift by 20 turns them into bytes: 256 becomes 268435456.
    // The cast comes first because 2048 << 20 no longer fits a 32-bit int.
    m_historyBudget = std::size_t(ui->spinHistory->value()) << 20;
}

void WSOpts::takeSnapshot()
{
    m_values.clear();
    for (const QCheckBox *box : findChildren<QCheckBox *>())
        m_values.insert(box->objectName(), box->isChecked());
    for (const QSpinBox *spin : findChildren<QSpinBox *>())
        m_values.insert(spin->objectName(), spin->value());
    for (const QDoubleSpinBox *spin : findChildren<QDoubleSpinBox *>())
        m_values.insert(spin->objectName(), spin->value());
}

void WSOpts::restoreSnapshot()
{
    // QHash yields its entries in no fixed order, which does not matter here: a tick only enables
    // or disables a spin box, and setValue works on a disabled one too.
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        QObject *widget = findChild<QObject *>(it.key());
        if (auto *box = qobject_cast<QCheckBox *>(widget))
            box->setChecked(it.value().toBool());
        else if (auto *spin = qobject_cast<QSpinBox *>(widget))
            spin->setValue(it.value().toInt());
        else if (auto *doubleSpin = qobject_cast<QDoubleSpinBox *>(widget))
            doubleSpin->setValue(it.value().toDouble());
    }
}
