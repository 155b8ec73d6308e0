#include "darkfields.h"

namespace ombrix {

QString folderPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    QString folder = path.left(slash + 1);
    // "a//b" lies in "a", but "/" and "//" are roots and keep their slashes.
    qsizetype end = folder.size();
    while (end > 0 && folder.at(end - 1) == QLatin1Char('/'))
        --end;
    return end == 0 ? folder : folder.left(end);
}

} // namespace ombrix
