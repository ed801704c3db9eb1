#!/bin/bash
# Paints a desktop-like picture over the whole root window of $DISPLAY, for the capture benchmark:
#
#   DISPLAY=:N bench/paint-desktop.sh [COPY.png]
#
# A flat screen compresses far better as PNG than a real desktop, so this draws what a busy one
# shows: a gradient wallpaper, a top panel, an editor full of code (this program's own sources,
# comments in another colour), a document window of small proportional text, a terminal and a
# dock. Layout and type scale with the screen height (1080 rows = scale 1), as a desktop with a
# matching scale factor would look. PAINT_WALLPAPER=photo swaps the gradient for a fractal
# picture as detailed as a photograph, which is what makes a screen hard for PNG. COPY.png, when
# given, keeps the picture painted. Needs ImageMagick's convert with the DejaVu fonts, and
# python3-xlib.
set -euo pipefail
cd "$(dirname "$0")/.."

read -r width height < <(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
[ -n "${width:-}" ] || { echo "paint-desktop: cannot read the screen size of $DISPLAY" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Whole pixels of a size given at scale 1.
px() { echo $(($1 * height / 1080)); }
# (No head in pipes: with pipefail, a writer it cuts off fails the script.)
# ImageMagick reads % as the start of an escape in drawn text; a leading @ would name a file.
quote() { sed -e 's/%/%%/g' -e 's/^@/ @/'; }

code_lines=$(($(px 620) / $(px 17) ))
cat src/capture/*.cpp src/platform/gtk/screen_photo.cpp | expand | cut -c1-110 | sed -n "1,${code_lines}p" >"$work/code"
# Same lines, once with the comments blanked and once with only the comments, drawn in two colours.
sed 's|^\( *\)//.*|\1|' "$work/code" | quote >"$work/code.plain"
sed 's|^\( *\)\(//.*\)|\1\2|;t;s|.*||' "$work/code" | quote >"$work/code.comments"
nl -ba -w4 -s' ' "$work/code" | cut -c1-4 >"$work/numbers"
# Paragraphs wrapped to the document's column: about 7 pixels a character at 13 points.
prose_columns=$(((width * 50 / 100 - $(px 290)) / $(px 7)))
prose_lines=$(((height * 72 / 100 - $(px 160)) / $(px 17)))
prose=$(sed -n '30,400p' /usr/share/common-licenses/GPL-3 | fmt -w "$prose_columns" | sed -n "1,${prose_lines}p" | quote)
terminal_lines=$(((height * 32 / 100 - $(px 40)) / $(px 15) - 1))
terminal=$(
  printf '$ ls -l /usr/lib/x86_64-linux-gnu | head -n %s\n' "$terminal_lines"
  # shellcheck disable=SC2012 # only shown, never parsed
  ls -l /usr/lib/x86_64-linux-gnu | sed -n "1,${terminal_lines}p" | cut -c1-100
)
terminal=$(quote <<<"$terminal")

# Windows: left, top, width, height.
ex=$(px 40) ey=$(px 70) ew=$((width * 52 / 100)) eh=$((height * 64 / 100))
dx=$((width * 46 / 100)) dy=$((height * 16 / 100)) dw=$((width * 50 / 100)) dh=$((height * 72 / 100))
tx=$((width * 6 / 100)) ty=$((height * 62 / 100)) tw=$((width * 44 / 100)) th=$((height * 32 / 100))
bar=$(px 30) font=$(px 13) small=$(px 12)

case "${PAINT_WALLPAPER:-gradient}" in
  gradient) wallpaper=(xc: -sparse-color barycentric
                       "0,0 #1f3b5a $width,0 #3a6073 0,$height #16222a $width,$height #5d4157") ;;
  photo) wallpaper=(-seed 7 plasma:fractal -blur 0x1) ;;
  *) echo "paint-desktop: PAINT_WALLPAPER is gradient or photo" >&2; exit 2 ;;
esac

convert -size "${width}x${height}" "${wallpaper[@]}" \
  -fill '#202124' -draw "rectangle 0,0 $width,$(px 28)" \
  -font DejaVu-Sans -pointsize "$font" -fill '#e8eaed' \
  -annotate "+$(px 12)+$(px 19)" 'Activities     Editor     Files     Terminal' \
  -annotate "+$((width / 2 - $(px 40)))+$(px 19)" 'Tue 14:32' \
  `# the editor` \
  -fill '#00000040' -draw "rectangle $((ex + 4)),$((ey + 4)) $((ex + ew + 4)),$((ey + eh + 4))" \
  -fill '#ffffff' -draw "rectangle $ex,$ey $((ex + ew)),$((ey + eh))" \
  -fill '#dcdcdc' -draw "rectangle $ex,$ey $((ex + ew)),$((ey + bar))" \
  -fill '#f3f3f3' -draw "rectangle $ex,$((ey + bar)) $((ex + $(px 200))),$((ey + eh))" \
  -fill '#f7f7f7' -draw "rectangle $((ex + $(px 200))),$((ey + bar)) $((ex + $(px 240))),$((ey + eh))" \
  -fill '#333333' -annotate "+$((ex + $(px 10)))+$((ey + $(px 20)))" 'encode.cpp — capture — Editor' \
  -font DejaVu-Sans -pointsize "$small" -fill '#444444' \
  -annotate "+$((ex + $(px 12)))+$((ey + $(px 56)))" "$(printf 'capture/\n  capture_session.cpp\n  capture_session.h\n  encode.cpp\n  encode.h\n  region.cpp\n  region.h\n  rgba_image.h\nplatform/\n  gtk/\n  headless/\napp/\nupdate/\nCMakeLists.txt\nREADME.md')" \
  -font DejaVu-Sans-Mono -pointsize "$font" -interline-spacing "$(($(px 17) - font * 117 / 100))" \
  -fill '#9aa0a6' -annotate "+$((ex + $(px 204)))+$((ey + $(px 50)))" "$(cat "$work/numbers")" \
  -fill '#1f1f1f' -annotate "+$((ex + $(px 248)))+$((ey + $(px 50)))" "$(cat "$work/code.plain")" \
  -fill '#188038' -annotate "+$((ex + $(px 248)))+$((ey + $(px 50)))" "$(cat "$work/code.comments")" \
  -interline-spacing 0 \
  `# the document, over the editor` \
  -fill '#00000040' -draw "rectangle $((dx + 4)),$((dy + 4)) $((dx + dw + 4)),$((dy + dh + 4))" \
  -fill '#ffffff' -draw "rectangle $dx,$dy $((dx + dw)),$((dy + dh))" \
  -fill '#e8eaed' -draw "rectangle $dx,$dy $((dx + dw)),$((dy + $(px 70)))" \
  -fill '#ffffff' -draw "roundrectangle $((dx + $(px 80))),$((dy + $(px 38))) $((dx + dw - $(px 20))),$((dy + $(px 62))) $(px 12),$(px 12)" \
  -font DejaVu-Sans -pointsize "$font" -fill '#3c4043' \
  -annotate "+$((dx + $(px 12)))+$((dy + $(px 22)))" 'Licence — Document viewer' \
  -annotate "+$((dx + $(px 96)))+$((dy + $(px 55)))" 'file:///usr/share/common-licenses/GPL-3' \
  -fill '#f1f3f4' -draw "rectangle $((dx + dw - $(px 220))),$((dy + $(px 70))) $((dx + dw)),$((dy + dh))" \
  -font DejaVu-Sans-Bold -pointsize "$(px 22)" -fill '#202124' \
  -annotate "+$((dx + $(px 30)))+$((dy + $(px 110)))" 'Terms and Conditions' \
  -font DejaVu-Serif -pointsize "$font" -fill '#202124' \
  -annotate "+$((dx + $(px 30)))+$((dy + $(px 140)))" "$prose" \
  -font DejaVu-Sans -pointsize "$small" -fill '#1a73e8' \
  -annotate "+$((dx + dw - $(px 205)))+$((dy + $(px 100)))" "$(printf 'Contents\n\nPreamble\nDefinitions\nSource Code\nBasic Permissions\nProtecting Rights\nConveying Copies\nModified Versions\nNon-Source Forms\nAdditional Terms\nTermination\nAcceptance\nLicensing\nPatents\nNo Surrender\nWarranty\nLiability')" \
  `# the terminal, over both` \
  -fill '#00000050' -draw "rectangle $((tx + 4)),$((ty + 4)) $((tx + tw + 4)),$((ty + th + 4))" \
  -fill '#1e1e1e' -draw "rectangle $tx,$ty $((tx + tw)),$((ty + th))" \
  -fill '#2d2d2d' -draw "rectangle $tx,$ty $((tx + tw)),$((ty + bar))" \
  -font DejaVu-Sans -pointsize "$font" -fill '#d0d0d0' \
  -annotate "+$((tx + $(px 10)))+$((ty + $(px 20)))" 'user@desk: ~/ambrisa' \
  -font DejaVu-Sans-Mono -pointsize "$small" -fill '#cccccc' \
  -annotate "+$((tx + $(px 8)))+$((ty + bar + $(px 16)))" "$terminal" \
  `# the dock` \
  -fill '#ffffff30' -draw "roundrectangle $((width / 2 - $(px 220))),$((height - $(px 64))) $((width / 2 + $(px 220))),$((height - $(px 8))) $(px 14),$(px 14)" \
  -fill '#4285f4' -draw "roundrectangle $((width / 2 - $(px 200))),$((height - $(px 56))) $((width / 2 - $(px 160))),$((height - $(px 16))) $(px 8),$(px 8)" \
  -fill '#ea4335' -draw "roundrectangle $((width / 2 - $(px 140))),$((height - $(px 56))) $((width / 2 - $(px 100))),$((height - $(px 16))) $(px 8),$(px 8)" \
  -fill '#fbbc05' -draw "roundrectangle $((width / 2 - $(px 80))),$((height - $(px 56))) $((width / 2 - $(px 40))),$((height - $(px 16))) $(px 8),$(px 8)" \
  -fill '#34a853' -draw "roundrectangle $((width / 2 - $(px 20))),$((height - $(px 56))) $((width / 2 + $(px 20))),$((height - $(px 16))) $(px 8),$(px 8)" \
  -fill '#9334e6' -draw "roundrectangle $((width / 2 + $(px 40))),$((height - $(px 56))) $((width / 2 + $(px 80))),$((height - $(px 16))) $(px 8),$(px 8)" \
  -fill '#607d8b' -draw "roundrectangle $((width / 2 + $(px 100))),$((height - $(px 56))) $((width / 2 + $(px 140))),$((height - $(px 16))) $(px 8),$(px 8)" \
  -alpha off -depth 8 "$work/desktop.png"

# As the root window's background the picture stays after this program has gone, as in
# tests/e2e/fixtures/monitors/paint-root.py. The pixels go up as 32-bit BGRX rows, Xvfb's format,
# in pieces that fit the core protocol's largest request.
convert "$work/desktop.png" -depth 8 "bgra:$work/desktop.bgra"
/usr/bin/python3 - "$work/desktop.bgra" <<'PY'
import sys
from Xlib import X, display

disp = display.Display()
screen = disp.screen()
root = screen.root
width, height = screen.width_in_pixels, screen.height_in_pixels
pixels = open(sys.argv[1], "rb").read()
row = width * 4
assert len(pixels) == row * height, "the picture is not the screen's size"
pixmap = root.create_pixmap(width, height, screen.root_depth)
gc = pixmap.create_gc()
step = max(1, 250000 // row)
for top in range(0, height, step):
    rows = min(step, height - top)
    pixmap.put_image(gc, 0, top, width, rows, X.ZPixmap, screen.root_depth, 0,
                     pixels[top * row:(top + rows) * row])
root.change_attributes(background_pixmap=pixmap)
root.clear_area()
gc.free()
pixmap.free()
disp.sync()
PY
if [ "$#" -ge 1 ]; then cp "$work/desktop.png" "$1"; fi
