/*
 * Stateless helpers that pair widgets by object name, split typed paths, and choose display levels
 * and a number format.
 */
#include "tools.h"

#include <algorithm>

#include <QLineEdit>
#include <QLocale>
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
    // findChild searches nested children too and gives null when no line edit has that name, which
    // leaves the window unchanged.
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

namespace {

qsizetype lastSeparator(const QString &path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

} // namespace

QString folderOf(const QString &path)
{
    const qsizetype separator = lastSeparator(path);
    // Keeping at least one character preserves the root: "/a.txt" gives "/", while "/d/a.txt"
    // gives "/d".
    return separator < 0 ? QString() : path.left(std::max<qsizetype>(separator, 1));
}

QString fileNameOf(const QString &path)
{
    // With no separator the index is -1, so mid(0) returns the whole path.
    return path.mid(lastSeparator(path) + 1);
}

QLocale numberLocale()
{
    QLocale locale = QLocale::c();
    // This replaces the whole option set, so both are given: Omit governs output, Reject parsing.
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace ombrix
