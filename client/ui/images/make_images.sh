#!/usr/bin/env bash
# Draws the embedded images of the client with ImageMagick 6 (`convert`). Run it from any folder; it writes
# the PNGs next to itself. The output is committed, so the build does not need ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
strip=(-strip -define png:exclude-chunks=date,time)

# Status lamps, 71 x 71: a shaded disc with a dark rim and a soft highlight.
lamp() {
    local name=$1 light=$2 dark=$3 rim=$4
    convert -size 71x71 xc:none \
        \( -size 61x61 radial-gradient:"$light"-"$dark" \) -geometry +5+5 -compose over -composite \
        \( -size 71x71 xc:black -fill white -draw 'circle 35,35 35,5' \) -alpha off -compose CopyOpacity -composite \
        -compose over -fill none -stroke "$rim" -strokewidth 3 -draw 'circle 35,35 35,6' \
        -fill 'rgba(255,255,255,0.55)' -stroke none -draw 'ellipse 27,23 11,7 0,360' \
        "${strip[@]}" "PNG32:$name.png"
}
lamp redbtn '#ff7a6e' '#b3120a' '#5c0905'
lamp grnbtn '#8af07a' '#1c8f1a' '#0b4a0a'

# Folder, 96 x 96: a tab and a body in warm yellow, with a darker back sheet.
convert -size 96x96 xc:none \
    -fill '#d89a1c' -stroke '#8a5d08' -strokewidth 2 \
    -draw 'roundrectangle 8,18 44,34 5,5' -draw 'roundrectangle 8,26 88,80 6,6' \
    -fill '#f6c447' -draw 'polygon 8,80 18,38 92,38 84,80' \
    "${strip[@]}" PNG32:folder.png

# Clear, 128 x 128: a grey disc with a white cross.
convert -size 128x128 xc:none \
    -fill '#8a8f98' -stroke '#5f646c' -strokewidth 3 -draw 'circle 64,64 64,8' \
    -stroke white -strokewidth 14 -draw 'line 42,42 86,86' -draw 'line 86,42 42,86' \
    "${strip[@]}" PNG32:clear.png

# Mask, 256 x 256: a detector frame with diffraction rings, partly covered by a polygon and an ellipse.
convert -size 256x256 xc:none \
    -fill '#1f2a44' -stroke '#0d1322' -strokewidth 4 -draw 'roundrectangle 8,8 248,248 24,24' \
    -fill none -stroke '#6fa8ff' -strokewidth 6 -draw 'circle 128,128 128,60' -draw 'circle 128,128 128,24' \
    -fill '#ffd34d' -stroke none -draw 'circle 128,128 128,116' \
    -fill 'rgba(230,60,60,0.8)' -stroke '#ffffff' -strokewidth 4 -draw 'polygon 24,150 110,120 150,230 40,232' \
    -fill 'rgba(230,60,60,0.8)' -draw 'ellipse 184,70 44,26 0,360' \
    "${strip[@]}" PNG32:mask.png

# Logo, 1288 x 518: the program's name beside a set of scattering rings.
convert -size 1288x518 xc:none \
    -fill none -stroke '#2f6fd6' -strokewidth 18 -draw 'circle 250,259 250,69' \
    -stroke '#5b93ee' -strokewidth 14 -draw 'circle 250,259 250,129' \
    -stroke '#93b9f5' -strokewidth 10 -draw 'circle 250,259 250,189' \
    -fill '#f2a81d' -stroke none -draw 'circle 250,259 250,229' \
    -font DejaVu-Sans-Bold -pointsize 176 -fill '#1d2b4f' -stroke none -gravity west -annotate +500+0 'Ombrix' \
    "${strip[@]}" PNG32:tarq.png

for f in redbtn grnbtn folder clear mask tarq; do
    identify -format '%f %wx%h\n' "$f.png"
done
