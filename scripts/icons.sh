#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders Kestrel's icon (packaging/icons/kestrel.svg) to the PNG sizes desktops look for, into
# packaging/icons/hicolor/, which is kept in the repository so that building needs no renderer.
# Run it after changing the SVG. Needs Debian's librsvg2-bin.
set -euo pipefail
cd "$(dirname "$0")/.."
id=io.github.kestrelcam.Kestrel
for size in 16 24 32 48 64 128 256; do
    folder=packaging/icons/hicolor/${size}x${size}/apps
    mkdir -p "$folder"
    rsvg-convert -w "$size" -h "$size" packaging/icons/kestrel.svg -o "$folder/$id.png"
done
# Windows' icon file, for kestrel.exe: the small sizes as bitmaps, 256 px as PNG, as Windows
# expects. Needs Debian's icoutils.
hicolor=packaging/icons/hicolor
icotool -c -o packaging/icons/kestrel.ico \
    $hicolor/{16x16,24x24,32x32,48x48,64x64}/apps/$id.png -r $hicolor/256x256/apps/$id.png
echo "Rendered the icon at 16 to 256 px into packaging/icons/hicolor/, and packaging/icons/kestrel.ico"
