// Small helpers shared by several windows.
#pragma once

#include "ndarray.h"

#include <utility>

#include <QStringList>

class QWidget;
class QObject;

namespace ombrix {

// Empties the line edit of `window` that pairs with the clear button `sender`: the button's object name
// cut at its first "ClearButton", followed by "LineEdit" (saxsPoniClearButton empties saxsPoniLineEdit).
void clearButtonSlot(QWidget *window, const QObject *sender);

// The paths of a field that holds several, separated by ";": each piece trimmed, blank ones dropped (a
// blank path would reach the server as the empty text).
QStringList splitPaths(const QString &text);

// Display levels of an image: black at -10, white at the mean plus twice the population standard
// deviation of all its values.
std::pair<double, double> autoLevels(const NdArray &image);

} // namespace ombrix
