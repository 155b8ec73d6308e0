// The colour tables of the image view: 256 entries from black level to white level.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>

namespace ombrix::kit {

enum class ColorMap
{
    Grey,
    Viridis,
    Hot,
    GreyInverted
};

inline constexpr ColorMap kColorMaps[] = {ColorMap::Grey, ColorMap::Viridis, ColorMap::Hot, ColorMap::GreyInverted};

QVector<QRgb> colorTable(ColorMap map);
// The name shown in menus; not translated, as the rest of the program's texts.
QString colorMapName(ColorMap map);

} // namespace ombrix::kit
