#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# The window for Windows: builds Qt for Windows once (scripts/windows-qt.sh, cached), then
# kestrel.exe and its tests with the windows-app preset, runs the window's tests under Wine with
# Qt's offscreen platform against the fake camera, gathers a folder that runs on Windows as
# unpacked (the programs, the Qt DLLs and plugins they need, the mingw runtime, the licences of
# all of it) and its zip, and the installer (.msi) made from it; checks each program's resources;
# runs the installed kestrel.exe under Wine on Xvfb against the Linux simulated camera
# (tests/window/wine_window_smoke.sh; screenshots in build/windows-app/screenshots); and installs
# the installer again, a newer one over it, and removes it (tests/windows/wine_msi_check.sh).
# Not part of the test command: building Qt takes too long for it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh run test windows
bash scripts/windows-deps.sh
qt=$(bash scripts/windows-qt.sh)
export KESTREL_QT_WINDOWS=$qt
echo "==> windows-app: configure, build"
cmake --preset windows-app >/dev/null
cmake --build --preset windows-app -j "$(nproc)"
echo "==> windows-app: the window's tests under Wine"
ctest --preset windows-app -j "$(nproc)"

build=build/windows-app
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=kestrel-$version-windows-x64
folder=$build/$name
rm -rf "$folder" "$build/$name.zip" "$build/$name.msi"
mkdir -p "$folder/platforms" "$folder/styles"
cp "$build/app/kestrel.exe" "$build/tools/cli/kestrel-cli.exe" \
    "$build/tools/camsim/kestrel-camsim.exe" "$folder/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$folder/"
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
if [[ -d $qt/plugins/styles ]]; then
    cp "$qt/plugins/styles/"*.dll "$folder/styles/"
fi
# Qt's DLLs use the mingw runtime; our programs carry theirs.
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" "$folder/"
cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$folder/"
# Debugging information stays in the build; what users get is stripped.
x86_64-w64-mingw32-strip --strip-unneeded "$folder"/*.dll "$folder"/*/*.dll
x86_64-w64-mingw32-strip --strip-all "$folder"/*.exe
bash scripts/windows-licenses.sh "$folder/licenses"
bash tests/windows/check_resources.sh "$version" "$folder/kestrel-cli.exe" \
    "$folder/kestrel-camsim.exe" "$folder/kestrel.exe:window"
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "==> windows-app: $build/$name.zip ($(du -h "$build/$name.zip" | cut -f1))"
bash scripts/windows-msi.sh "$folder" "$version" "$build/$name.msi"
# A newer installer of the same files, never shipped: what an upgrade does.
newer=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version")
bash scripts/windows-msi.sh "$folder" "$newer" "$build/upgrade-check.msi" >/dev/null

echo "==> windows-app: the installed window under Wine on an X display, against the Linux camera"
cmake --preset default >/dev/null
cmake --build --preset default --target kestrel-camsim -j "$(nproc)"
xvfb-run -a -s "-screen 0 1024x768x24" bash tests/window/wine_window_smoke.sh "$build/$name.msi" \
    build/default "$build/tests/window_boxes.exe" "$build/screenshots"
echo "==> windows-app: the installer: again, upgraded, removed"
bash tests/windows/wine_msi_check.sh "$build/$name.msi" "$build/upgrade-check.msi"
