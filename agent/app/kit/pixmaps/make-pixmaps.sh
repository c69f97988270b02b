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
alert alert_32x32.png 32
alert alert_64x64.png 64
png cross.png -size 16x16 xc:none -stroke "#e0443a" -strokewidth 3 \
  -draw "stroke-linecap round line 3,3 12,12" -draw "stroke-linecap round line 12,3 3,12"
png Header_divider.png -size 800x2 gradient:"#1a1b1e"-"#4a4b50"
