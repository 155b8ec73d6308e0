// Typed reads from the settings store. A hand-edited or damaged store must not put nonsense into a
// dialog, so a value that is absent or does not convert to the key's type gives the key's default.
#pragma once

#include <QString>

class QSettings;

namespace ombrix {

bool storedBool(const QSettings &store, const QString &key, bool fallback);
int storedInt(const QSettings &store, const QString &key, int fallback);
// Only finite numbers count as stored.
double storedDouble(const QSettings &store, const QString &key, double fallback);
QString storedText(const QSettings &store, const QString &key, const QString &fallback = QString());

} // namespace ombrix
