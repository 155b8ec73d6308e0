/*
 * Wraps the dock state of a main window in a small JSON object and reads it back. The binary state
 * travels as base64, and the format and version are checked before the window is touched.
 */
#include "docklayout.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>

namespace ombrix::plot {

namespace {

const QString kFormat = QStringLiteral("ombrix-docks");
// Goes both into the JSON and into saveState; restoreState refuses a state saved under another
// number, so writing and reading must share it.
constexpr int kVersion = 1;

} // namespace

QString dockLayoutToJson(const QMainWindow &area)
{
    QJsonObject layout;
    layout.insert(QStringLiteral("format"), kFormat);
    layout.insert(QStringLiteral("version"), kVersion);
    layout.insert(QStringLiteral("state"), QString::fromLatin1(area.saveState(kVersion).toBase64()));
    return QString::fromUtf8(QJsonDocument(layout).toJson(QJsonDocument::Compact));
}

bool restoreDockLayout(QMainWindow &area, const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject layout = document.object();
    // A missing or mistyped member reads as an empty text or 0, which matches neither constant.
    if (layout.value(QStringLiteral("format")).toString() != kFormat ||
        layout.value(QStringLiteral("version")).toInt() != kVersion ||
        !layout.value(QStringLiteral("state")).isString())
        return false;
    const QByteArray state = QByteArray::fromBase64(layout.value(QStringLiteral("state")).toString().toLatin1());
    return area.restoreState(state, kVersion);
}

} // namespace ombrix::plot
