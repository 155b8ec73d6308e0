#include "tools.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>

namespace ombrix {

void clearButtonSlot(QWidget *window, const QObject *sender)
{
    if (!window || !sender)
        return;
    const QString name = sender->objectName();
    const qsizetype cut = name.indexOf(QStringLiteral("ClearButton"));
    if (cut < 0)
        return;
    if (auto *edit = window->findChild<QLineEdit *>(name.left(cut) + QStringLiteral("LineEdit")))
        edit->clear();
}

QStringList splitPaths(const QString &text)
{
    QStringList paths;
    for (const QString &piece : text.split(QLatin1Char(';'))) {
        const QString path = piece.trimmed();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

std::pair<double, double> autoLevels(const NdArray &image)
{
    const ArrayStats stats = arrayStats(image);
    return {-10.0, stats.mean + 2.0 * stats.stddev};
}

} // namespace ombrix
