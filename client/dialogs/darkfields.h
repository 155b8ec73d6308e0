// Text rules of the detector corrections fields: several paths in one field, and the picker's start folder.
#pragma once

#include <QString>
#include <QStringList>

namespace ombrix {

// Cuts a dark field at every ";": pieces that are empty as cut are dropped, the others are trimmed and
// kept even when trimming empties them, so the server sees where the user left a blank entry.
QStringList splitDarkField(const QString &text);

// The folder part of a path as the file pickers start from it: everything before the last "/" (the root
// stays "/"), or the empty text for a bare file name, which lets the picker choose its own folder.
QString folderPart(const QString &path);

} // namespace ombrix
