#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Kestrel needs, if any are missing. This is the one list of them, in
# groups; each command installs only the groups it uses.
#
#   bash scripts/deps.sh run             build the three programs and run them (scripts/run.sh)
#   bash scripts/deps.sh run test        also the tests, checks, fuzzing, benchmarks and package
#   bash scripts/deps.sh run test windows    also the Windows build and Wine to test it
#   bash scripts/deps.sh run test bench  also the viewers the benchmarks compare the window with
#   bash scripts/deps.sh                 every group
set -euo pipefail

run=(
    # the compiler and build tools
    g++ cmake ninja-build pkg-config
    # the window (Qt 6 Widgets), the decoder (libjpeg-turbo), the bridge (Boost.Beast, header-only)
    qt6-base-dev libjpeg62-turbo-dev libboost-dev
    # recording to video files
    libavformat-dev libavcodec-dev libavutil-dev
    # the bridge's RTSP server: GStreamer's, its app source and RTP/JPEG payloader
    libgstrtspserver-1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good
    # the camera services (ONVIF): an XML parser, and SHA-1 and Base64 for WS-Security
    libpugixml-dev nettle-dev
    # without a display, scripts/run.sh shows the window under Xvfb and takes screenshots of it
    xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
)
test=(
    # the tests, fuzzing (clang's libFuzzer and sanitizers) and the benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    # the formatting and lint checks, and the licence check (reuse lint)
    clang-format clang-tidy reuse
    # the bridge's clients in its tests, and the tools recordings are checked with
    curl ffmpeg chromium chromium-driver python3-selenium
    # GStreamer's command line for the RTP/JPEG and RTSP tests (its JPEG parser is in -bad)
    gstreamer1.0-tools gstreamer1.0-plugins-bad
    # the Debian package and the checks of what it installs (systemd-analyze for the bridge's
    # service unit); the icon's renderer
    lintian desktop-file-utils appstream systemd librsvg2-bin
)
bench=(
    # the viewers the window is measured against: mpv, GStreamer (ffplay comes with ffmpeg)
    mpv gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-x
)
windows=(
    # the cross compiler, Wine to run what it builds, and what builds its libraries from source
    g++-mingw-w64-x86-64-posix wine64 dpkg-dev googletest
    # Wine's own Tahoma and other fonts, which the window uses on Windows
    fonts-wine
    # the icon file and the check of each program's resources, the installer
    icoutils wixl msitools
)

groups=("$@")
if ((${#groups[@]} == 0)); then
    groups=(run test windows bench)
fi
packages=()
for group in "${groups[@]}"; do
    case $group in
        run) packages+=("${run[@]}") ;;
        test) packages+=("${test[@]}") ;;
        bench) packages+=("${bench[@]}") ;;
        windows) packages+=("${windows[@]}") ;;
        *)
            echo "deps.sh: no group '$group': the groups are run, test, windows and bench" >&2
            exit 2
            ;;
    esac
done

# The camera services' tests drive the npm package onvif: Debian's Node.js and npm, unless a
# Node.js with its own npm is there already (one from elsewhere conflicts with Debian's npm).
if [[ " ${groups[*]} " == *" test "* ]] && ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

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
