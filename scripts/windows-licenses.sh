#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the licences folder the Windows zip and installer carry: Kestrel's own licence and the
# licence texts and notices of every third-party part inside them, with where each part's exact
# source comes from.
#
#   windows-licenses.sh FOLDER     (after scripts/windows-deps.sh and scripts/windows-qt.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

out=$1
deps=build/windows-deps
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
ffmpeg_version=$(dpkg-query -W -f='${Version}' libavformat-dev)
jpeg_version=$(dpkg-query -W -f='${Version}' libjpeg62-turbo-dev)
boost_version=$(dpkg-query -W -f='${Version}' libboost-dev)
gcc_version=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-base)
mingw_version=$(dpkg-query -W -f='${Version}' mingw-w64-common)
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
licences=/usr/share/common-licenses

rm -rf "$out"
mkdir -p "$out"
cp LICENSE "$out/Kestrel-GPL-3.0-or-later.txt"
cp "$licences/LGPL-3" "$out/Qt-LGPL-3.0.txt"
cp "$licences/GPL-3" "$out/GPL-3.0.txt"
cp "$licences/LGPL-2.1" "$out/FFmpeg-LGPL-2.1-or-later.txt"
cp "$deps/src/jpeg/LICENSE.md" "$out/libjpeg-turbo-LICENSE.md"
cp "$deps/src/jpeg/README.ijg" "$out/libjpeg-turbo-README.ijg"
cp /usr/share/doc/mingw-w64-common/copyright "$out/mingw-w64-runtime-copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$out/gcc-runtime-copyright.txt"
# The licence's text from the last "License: BSL-1.0" paragraph of the Debian copyright file.
awk '/^License: BSL-1.0$/ { start = NR } { line[NR] = $0 }
     END { for (i = start + 1; i <= NR; i++) print line[i] }' packaging/copyright |
    sed 's/^ \.$//; s/^ //' >"$out/Boost-BSL-1.0.txt"

cat >"$out/README.txt" <<TEXT
Kestrel for Windows, and what is inside it
==========================================

Kestrel is free software: you can redistribute it and/or modify it under the terms of the GNU
General Public License as published by the Free Software Foundation, either version 3 of the
License, or (at your option) any later version (Kestrel-GPL-3.0-or-later.txt). Copyright (C)
2026 Pellworth.

These parts of other projects come with it, each under its own licence:

Qt $qt_version (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms/, styles/)
    GNU Lesser General Public License version 3 (Qt-LGPL-3.0.txt, which builds on GPL-3.0.txt).
    Built, unchanged, from Debian's source package qt6-base version $qt_version (Debian
    $codename): "apt-get source qt6-base=$qt_version", or from https://snapshot.debian.org/.
    Kestrel's scripts/windows-qt.sh fetches that source and rebuilds these DLLs exactly as
    shipped (mingw-w64, shared libraries, the options in that script); you may replace them with
    your own build of Qt 6.4.

FFmpeg's libavformat, libavcodec and libavutil (built into kestrel.exe and kestrel-cli.exe)
    GNU Lesser General Public License version 2.1 or later (FFmpeg-LGPL-2.1-or-later.txt).
    Built from Debian's source package ffmpeg version $ffmpeg_version, configured without any GPL
    part (only the Matroska and AVI writers), by scripts/windows-deps.sh.

libjpeg-turbo (built into each .exe)
    The IJG licence, the Modified (3-clause) BSD licence and the zlib licence
    (libjpeg-turbo-LICENSE.md, libjpeg-turbo-README.ijg). This software is based in part on the
    work of the Independent JPEG Group. From Debian's source package libjpeg-turbo version
    $jpeg_version.

Boost.Beast and Boost.Asio (built into kestrel-cli.exe)
    Boost Software License 1.0 (Boost-BSL-1.0.txt). From Debian's libboost-dev $boost_version.

The GCC runtime (libstdc++-6.dll, libgcc_s_seh-1.dll, and inside each .exe)
    GNU General Public License version 3 with the GCC Runtime Library Exception
    (gcc-runtime-copyright.txt). From Debian's gcc-mingw-w64 $gcc_version.

The mingw-w64 runtime (libwinpthread-1.dll, and inside each .exe)
    The Zope Public License 2.1, public domain and the other terms listed in
    mingw-w64-runtime-copyright.txt. From Debian's mingw-w64 $mingw_version.
TEXT
echo "==> licences for Windows: $(ls "$out" | wc -l) files in $out"
