// What the files of the mask editor's dialog share: helpers that more than one of its concerns uses. Each
// file of the dialog holds one concern: the window (wmask.cpp), shapes, files, base mask and operations
// (layers), thresholds, ring geometry (rings), undo steps (history), preview, settings and HDF5 stacks.
#pragma once

#include "ringroi.h"
#include "scatteringmaps.h"
#include "wmask.h"

#include <optional>
#include <string>

#include <QLocale>
#include <QPainterPath>
#include <QString>

namespace ombrix::mask::editor {

inline const QString kErrorTitle = QStringLiteral("Mask error");

// "polygon", "ellipse", ... as the history names the shape.
QString shapeName(const InvertibleROI *shape);
// A file dialog filter: every image format framekit reads, `morePatterns` ("*.a *.b "), then mask files.
QString fileFilter(const QString &label, QLatin1String morePatterns);
// The path as the file system takes it.
std::string localPath(const QString &path);
// The edges of the pixels a ring masks, as the path drawn over the image; empty without geometry maps.
QPainterPath ringOutline(const RingROI &ring, const raster::ScatteringMaps *maps);

} // namespace ombrix::mask::editor
