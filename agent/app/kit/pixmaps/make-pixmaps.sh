#!/usr/bin/env bash
# Draws the ZF10 theme's pictures with ImageMagick. The PNGs are kept in the repository; run this
# only to change them.
set -euo pipefail
cd "$(dirname "$0")/ZF10_Theme"

png() { # png NAME CONVERT-ARGS...
  local name=$1; shift
  convert "$@" -strip -define png:exclude-chunks=date,time "PNG32:$name"
}

# Check box indicator, 22 x 20: a 16 x 16 box, a white tick when checked.
tick="stroke-linecap round stroke-linejoin round polyline 7,10 10,13 15,6"
checkbox() { # NAME FILL BORDER TICK-COLOUR|none
  local args=(-size 22x20 xc:none -fill "$2" -stroke "$3" -strokewidth 1 -draw "roundrectangle 3.5,2.5 18.5,17.5 2,2")
  if [ "$4" != none ]; then
    args+=(-fill none -stroke "$4" -strokewidth 2 -draw "$tick")
  fi
  png "$1" "${args[@]}"
}
checkbox checkbox_unchecked.png "#2e2f33" "#8a8b91" none
checkbox checkbox_unchecked_pressed.png "#45464c" "#a0a1a7" none
checkbox checkbox_unchecked_disabled.png "#2a2b2e" "#4f5054" none
checkbox checkbox_checked.png "#2e2f33" "#8a8b91" "#ffffff"
checkbox checkbox_checked_pressed.png "#45464c" "#a0a1a7" "#ffffff"
checkbox checkbox_checked_disabled.png "#2a2b2e" "#4f5054" "#77787c"

# Radio button indicator, 20 x 20.
radio() { # NAME FILL BORDER DOT-COLOUR|none
  local args=(-size 20x20 xc:none -fill "$2" -stroke "$3" -strokewidth 1 -draw "circle 10,10 10,2.5")
  if [ "$4" != none ]; then
    args+=(-fill "$4" -stroke none -draw "circle 10,10 10,6.5")
  fi
  png "$1" "${args[@]}"
}
radio radiobtn-unchecked.png "#2e2f33" "#8a8b91" none
radio radiobtn-unchecked-pressed.png "#45464c" "#a0a1a7" none
radio radiobtn-unchecked-disabled.png "#2a2b2e" "#4f5054" none
radio radiobtn-checked.png "#2e2f33" "#8a8b91" "#ffffff"
radio radiobtn-checked-pressed.png "#45464c" "#a0a1a7" "#ffffff"
radio radiobtn-checked-disabled.png "#2a2b2e" "#4f5054" "#77787c"

# Push button, stretched through border slices 4 4 4 5.
button() { # NAME TOP BOTTOM BORDER
  png "$1" -size 40x26 xc:none \
    \( -size 38x24 gradient:"$2"-"$3" -alpha set \) -geometry +1+1 -composite \
    -fill none -stroke "$4" -strokewidth 1 -draw "roundrectangle 0.5,0.5 39.5,25.5 3,3"
}
button button.png "#5b5c62" "#47484d" "#74757b"
button button_over.png "#68696f" "#535459" "#86878d"
button button_pressed.png "#3e3f43" "#4a4b50" "#6a6b71"
button button_disabled.png "#3b3c40" "#36373b" "#4b4c50"

# Combo box with its arrow in the right slice of 16 pixels.
combobox() { # NAME FILL BORDER ARROW
  png "$1" -size 60x26 xc:none -fill "$2" -stroke "$3" -strokewidth 1 \
    -draw "roundrectangle 0.5,0.5 59.5,25.5 3,3" \
    -stroke none -fill "$4" -draw "polygon 48,11 56,11 52,16"
}
combobox combobox.png "#4c4d52" "#74757b" "#e0e0e0"
combobox combobox_pressed.png "#3e3f43" "#6a6b71" "#ffffff"
combobox combobox_disabled.png "#38393d" "#4b4c50" "#6a6b6f"

# Text box, stretched through border slices of 3.
png textbox.png -size 20x20 xc:none -fill "#1e1f22" -stroke "#6a6b71" -strokewidth 1 \
  -draw "roundrectangle 0.5,0.5 19.5,19.5 2,2"
png textbox_disabled.png -size 20x20 xc:none -fill "#2a2b2e" -stroke "#46474b" -strokewidth 1 \
  -draw "roundrectangle 0.5,0.5 19.5,19.5 2,2"

# Warning sign, cross and divider of the main window's pages.
alert() { # NAME SIZE
  local s=$2
  png "$1" -size "${s}x${s}" xc:none -fill "#e8b400" -stroke "#b88f00" -strokewidth 1 \
    -draw "polygon $((s / 2)),1 $((s - 1)),$((s - 2)) 1,$((s - 2))" \
    -stroke none -fill "#26272b" \
    -draw "rectangle $((s / 2 - s / 16)),$((s * 3 / 8)) $((s / 2 + s / 16)),$((s * 11 / 16))" \
    -draw "rectangle $((s / 2 - s / 16)),$((s * 3 / 4)) $((s / 2 + s / 16)),$((s * 7 / 8 - 1))"
}
alert alert_16x16.png 16
alert alert_32x32.png 32
alert alert_64x64.png 64
png cross.png -size 16x16 xc:none -stroke "#e0443a" -strokewidth 3 \
  -draw "stroke-linecap round line 3,3 12,12" -draw "stroke-linecap round line 12,3 3,12"
png Header_divider.png -size 800x2 gradient:"#1a1b1e"-"#4a4b50"

# Pictures of the agent's windows and of the wizard, under ":/Pixmaps/", ":/pixmaps/Migration/"
# and ":/migrate.png". Placeholders drawn of plain shapes, no lettering.
cd ..
mkdir -p Pixmaps Migration

# The maker's logo: a rounded square with an arrow that leaves it.
logo() { # NAME SIZE
  local s=$2 r=$(($2 / 6))
  png "$1" -size "${s}x${s}" xc:none -fill "#2f6fb8" -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $r,$r" \
    -fill white -draw "polygon $((s / 4)),$((s * 3 / 8)) $((s * 9 / 16)),$((s * 3 / 8)) $((s * 9 / 16)),$((s / 4)) $((s * 13 / 16)),$((s / 2)) $((s * 9 / 16)),$((s * 3 / 4)) $((s * 9 / 16)),$((s * 5 / 8)) $((s / 4)),$((s * 5 / 8))"
}
logo Pixmaps/logo_ZR_128.png 128
logo Pixmaps/logo_ZR_256.png 256
png Pixmaps/about_logo.png -size 104x23 xc:none -fill "#2f6fb8" -draw "roundrectangle 0,0 103,22 5,5" \
  -fill white -draw "circle 11,11 11,5" -draw "rectangle 24,9 96,13"
png Pixmaps/warning.png -size 32x32 xc:none -fill "#e8b400" -stroke "#b88f00" -strokewidth 1 \
  -draw "polygon 16,1 31,30 1,30" -stroke none -fill "#26272b" -draw "rectangle 14,11 17,21" -draw "rectangle 14,24 17,27"
# The migration cable: two plugs joined by a wire.
png Pixmaps/cable.png -size 256x96 xc:none -fill none -stroke "#9a9ba1" -strokewidth 6 \
  -draw "bezier 48,48 96,8 160,88 208,48" -stroke none -fill "#d0d1d6" \
  -draw "roundrectangle 8,34 48,62 4,4" -draw "roundrectangle 208,34 248,62 4,4" \
  -fill "#6a6b71" -draw "rectangle 0,40 8,56" -draw "rectangle 248,40 255,56"
png Pixmaps/USB.png -size 128x128 xc:none -fill none -stroke "#d0d1d6" -strokewidth 6 \
  -draw "line 64,20 64,108" -draw "line 64,76 36,56" -draw "line 64,64 92,44" \
  -stroke none -fill "#d0d1d6" -draw "polygon 64,8 54,24 74,24" -draw "circle 64,108 64,98" \
  -draw "circle 36,54 36,46" -draw "rectangle 86,36 100,50"
# Tree icons of the volume selection: a disk, a partition, the partition of the running system.
png Pixmaps/disk.png -size 16x16 xc:none -fill "#9a9ba1" -stroke "#5c5d63" -strokewidth 1 \
  -draw "roundrectangle 1.5,3.5 14.5,12.5 2,2" -stroke none -fill "#3fbf5f" -draw "rectangle 11,9 12,10"
png Pixmaps/partition.png -size 16x16 xc:none -fill "#4a90d9" -stroke "#2f6fb8" -strokewidth 1 \
  -draw "rectangle 1.5,5.5 14.5,10.5"
png Pixmaps/partition_activeos.png -size 16x16 xc:none -fill "#4a90d9" -stroke "#2f6fb8" -strokewidth 1 \
  -draw "rectangle 1.5,5.5 14.5,10.5" -stroke none -fill "#3fbf5f" -draw "circle 12,8 12,5"
# A digit box of the passcode entry, 36 x 52.
passcode() { # NAME BORDER
  png "$1" -size 36x52 xc:none -fill "#1e1f22" -stroke "$2" -strokewidth 2 -draw "roundrectangle 1,1 34,50 4,4"
}
passcode Pixmaps/passcode_textbox.png "#6a6b71"
passcode Pixmaps/passcode_textbox_focused.png "#aaddf0"
# The two ways of migrating: over the network, through an external storage device.
png Migration/over_network.png -size 100x100 xc:none -fill "#d0d1d6" \
  -draw "roundrectangle 6,22 42,52 3,3" -draw "roundrectangle 58,22 94,52 3,3" \
  -draw "rectangle 20,52 28,60" -draw "rectangle 72,52 80,60" \
  -fill none -stroke "#5ab4ff" -strokewidth 3 -draw "line 24,64 24,80" -draw "line 24,80 76,80" -draw "line 76,64 76,80"
png Migration/external_storage.png -size 100x100 xc:none -fill "#d0d1d6" -stroke "#9a9ba1" -strokewidth 2 \
  -draw "roundrectangle 24,14 76,86 8,8" -stroke none -fill "#5ab4ff" -draw "circle 50,70 50,64" \
  -fill "#6a6b71" -draw "rectangle 34,24 66,28"
# The picture of the wizard's progress and summary pages: one computer moving into another.
png migrate.png -size 128x128 xc:none -fill "#9a9ba1" -draw "roundrectangle 4,36 60,84 4,4" \
  -fill "#d0d1d6" -draw "roundrectangle 68,28 124,92 4,4" \
  -fill "#5ab4ff" -draw "polygon 44,54 80,54 80,44 100,60 80,76 80,66 44,66"
# The window icon of the root launcher, under ":/images/".
mkdir -p images
png images/completed.png -size 32x32 xc:none -fill "#3fbf5f" -stroke "#2e9a48" -strokewidth 1 \
  -draw "circle 16,16 16,1.5" -fill none -stroke white -strokewidth 3 \
  -draw "stroke-linecap round stroke-linejoin round polyline 9,16 14,21 23,11"
