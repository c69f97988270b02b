#!/usr/bin/env bash
# Draws the GUI library's pictures with ImageMagick: the selection frames of the wizard's style,
# the icons of guest operating systems and of virtual-machine profiles. Placeholders of plain
# shapes. The PNGs are kept in the repository; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p os profiles

png() { # png NAME CONVERT-ARGS...
  local name=$1; shift
  convert "$@" -strip -define png:exclude-chunks=date,time "PNG32:$name"
}

# Border pictures of a selection button, stretched through slices of 8.
png selection.png -size 24x24 xc:none -fill "rgba(170,221,240,0.18)" -stroke "#aaddf0" -strokewidth 1 \
  -draw "roundrectangle 0.5,0.5 23.5,23.5 6,6"
png selection_hover.png -size 24x24 xc:none -fill "rgba(255,255,255,0.07)" -stroke "rgba(255,255,255,0.3)" \
  -strokewidth 1 -draw "roundrectangle 0.5,0.5 23.5,23.5 6,6"

# Guest operating systems, 32 and 128 pixels: drawn at 128 and scaled.
os() { # NAME DRAW-ARGS...
  local name=$1; shift
  png "os/${name}_128.png" -size 128x128 xc:none "$@"
  png "os/${name}_32.png" -size 128x128 xc:none "$@" -resize 32x32
}
os windows -fill "#2f6fb8" -draw "roundrectangle 12,16 116,112 6,6" -fill "#d9e8f7" \
  -draw "rectangle 20,34 60,68" -draw "rectangle 68,34 108,68" -draw "rectangle 20,76 60,104" -draw "rectangle 68,76 108,104"
os linux -fill "#202124" -draw "ellipse 64,70 40,52 0,360" -fill "#f4f4f4" -draw "ellipse 64,82 26,36 0,360" \
  -fill "#f5b800" -draw "polygon 56,40 72,40 64,52" -fill white -draw "circle 54,30 54,24" -draw "circle 74,30 74,24"
os mac -fill "#b8b9be" -draw "roundrectangle 14,20 114,96 8,8" -fill "#3a3b40" -draw "rectangle 22,28 106,86" \
  -fill "#b8b9be" -draw "polygon 48,96 80,96 88,112 40,112"
os other -fill "#6a6b71" -draw "roundrectangle 14,20 114,96 8,8" -fill "#2e2f33" -draw "rectangle 22,28 106,86" \
  -fill "#6a6b71" -draw "rectangle 40,104 88,112"

# Virtual-machine profiles 0 to 3 (productivity, games, development, testing), 32 and 64 pixels.
profile() { # TYPE DRAW-ARGS...
  local type=$1; shift
  png "profiles/profile${type}_64.png" -size 64x64 xc:none "$@"
  png "profiles/profile${type}_32.png" -size 64x64 xc:none "$@" -resize 32x32
}
profile 0 -fill "#4a90d9" -draw "roundrectangle 6,12 40,44 3,3" -fill "#d0d1d6" -draw "roundrectangle 24,22 58,54 3,3"
profile 1 -fill "#d0d1d6" -draw "roundrectangle 6,18 58,46 12,12" -fill "#e0443a" -draw "circle 44,32 44,27" \
  -fill "#2e2f33" -draw "rectangle 14,30 26,34" -draw "rectangle 18,26 22,38"
profile 2 -fill none -stroke "#5ab4ff" -strokewidth 5 -draw "polyline 22,16 8,32 22,48" -draw "polyline 42,16 56,32 42,48"
profile 3 -fill none -stroke "#3fbf5f" -strokewidth 6 -draw "polyline 12,34 26,48 52,16"
