// The mask editor's remembered settings, shared by both editors under "WMask".
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <QSettings>

using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

namespace {

// The settings of both editors, with their defaults for an empty store.
const QString kGeometryKey = QStringLiteral("WMask/Geometry");
const QString kLessKey = QStringLiteral("WMask/less");
const QString kMoreKey = QStringLiteral("WMask/more");
const QString kFolderKey = QStringLiteral("WMask/folder");
const QString kThresholdDefault = QStringLiteral("0");

// A stored threshold text, or the default when it is not a whole number of the fields' range.
QString storedThreshold(const QSettings &store, const QString &key)
{
    const QString text = store.value(key, kThresholdDefault).toString();
    return wholeNumber(text.toStdString()) ? text : kThresholdDefault;
}

} // namespace

void WMask::loadSettings()
{
    const QSettings store;
    if (store.contains(kGeometryKey))
        restoreGeometry(store.value(kGeometryKey).toByteArray());
    ui->lessEdit->setText(storedThreshold(store, kLessKey));
    ui->moreEdit->setText(storedThreshold(store, kMoreKey));
    m_folder = store.value(kFolderKey, QString()).toString();
}

void WMask::saveSettings() const
{
    QSettings store;
    store.setValue(kGeometryKey, saveGeometry());
    store.setValue(kLessKey, ui->lessEdit->text());
    store.setValue(kMoreKey, ui->moreEdit->text());
    store.setValue(kFolderKey, m_folder);
}
