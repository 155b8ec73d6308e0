// Small helpers shared by several windows.
#pragma once

#include "ndarray.h"

#include <utility>

#include <QStringList>

class QLocale;
class QObject;
class QWidget;

namespace ombrix {

// Empties the line edit of `window` that pairs with the clear button `sender`: the button's object name
// cut at its first "ClearButton", followed by "LineEdit" (saxsPoniClearButton empties saxsPoniLineEdit).
void clearButtonSlot(QWidget *window, const QObject *sender);

// The paths of a field that holds several, separated by ";": each piece trimmed, blank ones dropped (a
// blank path would reach the server as the empty text).
QStringList splitPaths(const QString &text);

// Paths may hold either kind of separator: the user types them, and the server may run on Windows.
// All before the last separator; a file at the root keeps the root, so that the next dialog starts there.
QString folderOf(const QString &path);
// All after the last separator.
QString fileNameOf(const QString &path);

// Display levels of an image: black at -10, white at the mean plus twice the population standard
// deviation of all its values.
std::pair<double, double> autoLevels(const NdArray &image);

// The locale of every number field: numbers are typed and shown with "." and without group separators
// whatever the desktop's language, so what a validator lets through is what the code reads back.
QLocale numberLocale();

} // namespace ombrix
