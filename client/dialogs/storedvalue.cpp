/*
 * Each read fetches a QVariant and converts it, and the caller's fallback stands in when the
 * conversion is refused.
 */
#include "storedvalue.h"

#include <cmath>

#include <QSettings>
#include <QVariant>

namespace ombrix {

bool storedBool(const QSettings &store, const QString &key, bool fallback)
{
    const QVariant value = store.value(key);
    if (!value.isValid())
        return fallback;
    // Native stores keep booleans as booleans; INI files give the texts that QSettings wrote.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    // A stored "yes" or 2 ends here, whereas QVariant::toBool would call both true.
    return fallback;
}

int storedInt(const QSettings &store, const QString &key, int fallback)
{
    const QVariant value = store.value(key);
    bool ok = false;
    // An absent key gives an invalid QVariant, for which toInt sets ok to false.
    const int number = value.toInt(&ok);
    return ok ? number : fallback;
}

double storedDouble(const QSettings &store, const QString &key, double fallback)
{
    const QVariant value = store.value(key);
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? number : fallback;
}

QString storedText(const QSettings &store, const QString &key, const QString &fallback)
{
    const QVariant value = store.value(key);
    // Only a missing key takes the fallback; a stored empty text is returned as empty.
    return value.isValid() ? value.toString() : fallback;
}

} // namespace ombrix
