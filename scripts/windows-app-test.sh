#!/usr/bin/env bash
# The window for Windows: builds Qt for Windows once (scripts/windows-qt.sh, cached), then
# kestrel.exe and its tests with the windows-app preset, runs the window's tests under Wine with
# Qt's offscreen platform against the fake camera, gathers a folder that runs on Windows as
# unpacked (the programs, the Qt DLLs and plugins they need, the mingw runtime) and its zip, and
# runs the zip's kestrel.exe, unpacked, under Wine on Xvfb against the Linux simulated camera
# (tests/window/wine_window_smoke.sh; screenshots in build/windows-app/screenshots).
# Not part of the test command: building Qt takes too long for it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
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
rm -rf "$folder" "$build/$name.zip"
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
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "==> windows-app: $build/$name.zip ($(du -h "$build/$name.zip" | cut -f1))"

echo "==> windows-app: the zip, unpacked, under Wine on an X display, against the Linux camera"
cmake --preset default >/dev/null
cmake --build --preset default --target kestrel-camsim -j "$(nproc)"
xvfb-run -a -s "-screen 0 1024x768x24" bash tests/window/wine_window_smoke.sh "$build/$name.zip" \
    build/default "$build/tests/window_boxes.exe" "$build/screenshots"
