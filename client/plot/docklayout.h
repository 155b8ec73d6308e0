// The layout of a window's docks as JSON text, so that it can be kept in the settings store as text.
#pragma once

#include <QString>

class QMainWindow;

namespace ombrix::plot {

// {"format": "ombrix-docks", "version": 1, "state": "<base64 of QMainWindow::saveState>"}
QString dockLayoutToJson(const QMainWindow &area);
// Restores a layout written by dockLayoutToJson. False, with the layout unchanged, for anything else.
bool restoreDockLayout(QMainWindow &area, const QString &json);

} // namespace ombrix::plot
