#!/usr/bin/env bash
# Draws the application icon (256 x 256) with ImageMagick 6 (`convert`): diffraction rings on a detector
# and the pattern they reduce to. The output is committed, so neither the build nor the package needs
# ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
    -fill '#1f2a44' -stroke '#0d1322' -strokewidth 4 -draw 'roundrectangle 8,8 248,248 28,28' \
    -fill none -stroke '#3d6fc4' -strokewidth 5 -draw 'circle 96,104 96,40' \
    -stroke '#6fa8ff' -strokewidth 7 -draw 'circle 96,104 96,70' \
    -stroke '#9cc4ff' -strokewidth 3 -draw 'circle 96,104 96,16' \
    -fill '#ffd34d' -stroke none -draw 'circle 96,104 96,92' \
    -fill none -stroke '#ffd34d' -strokewidth 6 -draw 'polyline 24,228 60,226 84,222 100,180 112,224 150,218 166,150 180,216 214,214 236,212' \
    -strip -define png:exclude-chunks=date,time PNG32:ombrix.png
