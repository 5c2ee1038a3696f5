#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds, once, a Qt for Windows from Debian's own qt6-base source package (the Qt 6.4.2 the Linux
# build uses), cross-compiled with mingw-w64 against this machine's host tools (Debian's
# qt6-base-dev-tools), with only what Kestrel uses: Core, Gui, Widgets, Test, and the Windows and
# offscreen platform plugins. Shared libraries. It goes into a cache outside the build tree, keyed
# by the Qt version, and later runs reuse it. The source comes through a private sources list:
# the system's own apt configuration is neither read for it nor changed. Prints how long it took.
#   bash scripts/windows-qt.sh            prints the Qt prefix (progress and timing go to stderr)
#   bash scripts/windows-qt.sh --cached   only prints it when it is built already; else fails
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
cache=${KESTREL_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/qt6-base-$version-mingw64}
prefix=$cache/prefix
if [[ -f $prefix/.built ]]; then
    echo "$prefix"
    exit 0
fi
if [[ ${1:-} == --cached ]]; then
    exit 1
fi
started=$SECONDS
echo "==> windows-qt: Qt $version for Windows, into $cache" >&2
mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/src"

if [[ ! -d $cache/src/qtbase ]]; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
        "http://deb.debian.org/debian $codename main" > "$cache/apt/sources.list"
    apt_private=(-o "Dir::Etc::SourceList=$cache/apt/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null" -o "Dir::State::Lists=$cache/apt/lists"
        -o "Dir::Cache=$cache/apt/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
    apt-get "${apt_private[@]}" -q update >/dev/null
    (cd "$cache/src" && apt-get "${apt_private[@]}" -q source --download-only \
        "qt6-base=$version" >/dev/null)
    (cd "$cache/src" && dpkg-source --no-check -x qt6-base_*.dsc qtbase >/dev/null)
fi

# What Kestrel does not use is left out; so are the features whose third-party sources Debian's
# package excludes (wintab for tablets, sqlite with SQL). OpenGL goes with dynamic GL: the Windows
# platform plugin of 6.4.2 does not build with the one off and the other on.
cmake -S "$cache/src/qtbase" -B "$cache/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF -DFEATURE_glib=OFF -DFEATURE_icu=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    -Wno-dev >"$cache/configure.log" 2>&1 || { tail -n 40 "$cache/configure.log"; exit 1; }
cmake --build "$cache/build" -j "$(nproc)" >"$cache/build.log" 2>&1 ||
    { tail -n 40 "$cache/build.log"; exit 1; }
cmake --install "$cache/build" >/dev/null
touch "$prefix/.built"
echo "==> windows-qt: built in $((SECONDS - started)) s, $(du -sh "$prefix" | cut -f1) in $prefix" >&2
echo "$prefix"
