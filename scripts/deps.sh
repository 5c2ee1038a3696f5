#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Kestrel needs to build, test and run, if any are missing.
# This is the one list of them.
set -euo pipefail

packages=(
    # build
    g++ cmake ninja-build pkg-config
    qt6-base-dev libjpeg62-turbo-dev
    # tests, fuzzing and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    # the formatting and lint checks
    clang-format clang-tidy
    # the licence check: every file states its copyright and licence (reuse lint)
    reuse
    # the Windows build: the cross compiler, Wine to run it, and what builds its libraries
    g++-mingw-w64-x86-64-posix wine64 dpkg-dev googletest
    # Wine's own Tahoma and other fonts, which the window uses on Windows
    fonts-wine
    # the HTTP bridge (Boost.Beast, header-only), the clients its tests use, its unit's check
    libboost-dev curl ffmpeg chromium chromium-driver python3-selenium
    # recording to video files (the writer), and the tools its tests check files with
    libavformat-dev libavcodec-dev libavutil-dev
    # installing: the Debian package and the checks of what it installs (systemd-analyze for
    # the bridge's service unit); the icon's renderer
    lintian desktop-file-utils appstream systemd librsvg2-bin
    # Windows: its icon file and the check of each program's resources (icoutils), its installer
    icoutils wixl msitools
    # a display for the window when there is none, and screenshots of it
    xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
        sudo=sudo
    else
        sudo=
    fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
