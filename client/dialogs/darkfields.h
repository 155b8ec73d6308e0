// Text rules of the detector corrections fields: the picker's start folder. (Fields of several paths are cut
// by splitPaths, tools.h.)
#pragma once

#include <QString>

namespace ombrix {

// The folder part of a path as the file pickers start from it: everything before the last "/" (the root
// stays "/"), or the empty text for a bare file name, which lets the picker choose its own folder.
QString folderPart(const QString &path);

} // namespace ombrix
