#!/usr/bin/env bash
# Draws trevanix.ico (16, 32, 48 and 256 pixels) and the desktop theme icons (hicolor PNGs
# from 16 to 256 pixels and an SVG of the same drawing) with ImageMagick. Run once by hand
# after changing the drawing; the build only copies and installs the committed files.
set -euo pipefail
cd "$(dirname "$0")"
IM=${IM:-/usr/bin/convert}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A quarter ring (radio wave) around cx,cy of mid radius r and width w, from straight up
# to straight right, as a polygon with round ends: ImageMagick 6 strokes thick arcs poorly.
wave() {
    awk -v cx="$1" -v cy="$2" -v r="$3" -v w="$4" 'BEGIN {
        pi = atan2(0, -1); n = 24; ro = r + w / 2; ri = r - w / 2; pts = ""
        for (i = 0; i <= n; i++) { a = -pi / 2 + (pi / 2) * i / n
            pts = pts sprintf(" %.1f,%.1f", cx + ro * cos(a), cy + ro * sin(a)) }
        for (i = n; i >= 0; i--) { a = -pi / 2 + (pi / 2) * i / n
            pts = pts sprintf(" %.1f,%.1f", cx + ri * cos(a), cy + ri * sin(a)) }
        printf "polygon%s circle %d,%d %d,%d circle %d,%d %d,%d", pts,
            cx, cy - r, cx, cy - r + w / 2, cx + r, cy, cx + r, cy + w / 2
    }'
}

# The master drawing, 256 x 256: a blue tile, a log sheet, and radio waves leaving its corner.
"$IM" -size 256x256 gradient:'#2b73bf-#0f3560' \
    \( -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 48,48' \) \
    -compose DstIn -composite -compose Over \
    -fill '#ffffff' -draw 'polygon 44,34 134,34 170,70 170,214 44,214' \
    -fill '#c3d3e6' -draw 'polygon 134,34 134,70 170,70' \
    -stroke '#7d95b2' -strokewidth 11 -draw 'line 66,96 148,96' \
    -draw 'line 66,124 148,124' -draw 'line 66,152 126,152' -draw 'line 66,180 110,180' \
    -stroke none -fill '#f7931e' -draw 'circle 172,198 172,214' \
    -draw "$(wave 172 198 38 14)" -draw "$(wave 172 198 64 14)" \
    "$tmp/256.png"

for size in 48 32; do
    "$IM" "$tmp/256.png" -filter Lanczos -resize ${size}x${size} "$tmp/$size.png"
done

# At 16 pixels the lines and the outer wave would blur: the same motif with fewer, bolder
# parts, drawn at 64 pixels on a 4-pixel grid and reduced.
"$IM" -size 64x64 xc:none \
    -fill '#1a4f86' -draw 'roundrectangle 0,0 63,63 12,12' \
    -fill '#ffffff' -draw 'rectangle 8,8 39,55' \
    -fill '#7d95b2' -draw 'rectangle 16,20 31,23' -draw 'rectangle 16,32 31,35' \
    -fill '#f7931e' -draw 'rectangle 40,44 47,51' \
    -draw "$(wave 44 48 14 8)" \
    -filter Box -resize 16x16 "$tmp/16.png"

"$IM" "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/256.png" trevanix.ico

# The theme icons, named by the application id. Dates are left out of the PNGs so that a run
# without changes leaves the files as they are.
ID=org.trevanix.Trevanix
for size in 16 22 24 32 48 64 128 256; do
    dir=icons/hicolor/${size}x${size}/apps
    mkdir -p "$dir"
    if [[ $size == 16 || $size == 256 ]]; then
        scale=()  # drawn at this size
    else
        scale=(-filter Lanczos -resize ${size}x${size})
    fi
    src="$tmp/$([[ $size == 16 ]] && echo 16 || echo 256).png"
    "$IM" "$src" "${scale[@]}" -depth 8 -strip -define png:exclude-chunks=date,time "$dir/$ID.png"
done

# The master drawing again, as vectors.
mkdir -p icons/hicolor/scalable/apps
cat >icons/hicolor/scalable/apps/$ID.svg <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="tile" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="256">
      <stop offset="0" stop-color="#2b73bf"/>
      <stop offset="1" stop-color="#0f3560"/>
    </linearGradient>
  </defs>
  <rect x="8" y="8" width="240" height="240" rx="48" fill="url(#tile)"/>
  <path d="M44 34H134L170 70V214H44Z" fill="#ffffff"/>
  <path d="M134 34V70H170Z" fill="#c3d3e6"/>
  <path d="M66 96H148M66 124H148M66 152H126M66 180H110" stroke="#7d95b2" stroke-width="11"/>
  <circle cx="172" cy="198" r="16" fill="#f7931e"/>
  <path d="M172 160A38 38 0 0 1 210 198M172 134A64 64 0 0 1 236 198" fill="none"
        stroke="#f7931e" stroke-width="14" stroke-linecap="round"/>
</svg>
SVG
