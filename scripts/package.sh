#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Kestrel as it is packaged (the release preset: Release, -O3, warnings as errors), installs
# it into a throw-away DESTDIR and checks what lands there, validates the desktop entry, the
# metainfo and the manual pages, makes the Debian package with cpack, runs lintian on it, and
# tries the package without changing this machine: apt resolves its dependencies in a dry run,
# and the programs run from its unpacked files. Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh run test
echo "==> release: configure, build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
build=build/release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
id=io.github.kestrelcam.Kestrel

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package: $*" >&2
    exit 1
}

echo "==> install into a DESTDIR"
DESTDIR=$work/root cmake --install "$build" >/dev/null
expected=(
    lib/systemd/system/kestrel-bridge.service
    usr/bin/kestrel
    usr/bin/kestrel-camsim
    usr/bin/kestrel-cli
    usr/lib/x86_64-linux-gnu/kestrel/kestrel-recording.so
    usr/lib/x86_64-linux-gnu/kestrel/kestrel-rtsp.so
    "usr/share/applications/$id.desktop"
    usr/share/doc/kestrel/changelog.gz
    usr/share/doc/kestrel/copyright
    usr/share/doc/kestrel/examples/bridge.conf
)
for size in 16 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
expected+=(
    "usr/share/icons/hicolor/scalable/apps/$id.svg"
    usr/share/man/man1/kestrel-camsim.1.gz
    usr/share/man/man1/kestrel-cli.1.gz
    usr/share/man/man1/kestrel.1.gz
    "usr/share/metainfo/$id.metainfo.xml"
)
installed=$(cd "$work/root" && find . -type f -printf '%P\n' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [[ $installed != "$wanted" ]]; then
    diff <(echo "$wanted") <(echo "$installed") >&2 || true
    fail "the installed files are not the expected ones (< expected, > installed)"
fi
echo "installed ${#expected[@]} files, as expected"
for size in 16 24 32 48 64 128 256; do
    got=$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
    [[ $got == "${size}x${size}" ]] || fail "the ${size} px icon is $got"
done

echo "==> desktop entry, metainfo, manual pages"
desktop-file-validate "$work/root/usr/share/applications/$id.desktop" ||
    fail "desktop-file-validate found faults"
echo "desktop-file-validate: no errors, no warnings"
metainfo=$(appstreamcli validate --no-net --no-color "$work/root/usr/share/metainfo/$id.metainfo.xml" 2>&1) ||
    { echo "$metainfo" >&2; fail "appstreamcli found faults"; }
if grep -qE '^[EW]:' <<<"$metainfo"; then
    echo "$metainfo" >&2
    fail "appstreamcli warns"
fi
echo "appstreamcli: $(tail -n 1 <<<"$metainfo")"
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -z 2>&1)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
echo "manual pages: kestrel(1), kestrel-cli(1), kestrel-camsim(1) format without warnings"
# The pages are made from --help, so they agree by construction; check the making held.
zcat "$work/root/usr/share/man/man1/kestrel-cli.1.gz" | grep -q 'record FILE.mkv' ||
    fail "kestrel-cli(1) does not carry the --help text"

echo "==> the Debian package"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/package/kestrel_${version}_amd64.deb
[[ -f $deb ]] || fail "cpack made no $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Section\|Depends\):/  \1:/p'
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | tee "$work/lintian.txt"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors," \
    "$(grep -c '^W:' "$work/lintian.txt" || true) warnings"
# Its dependencies resolve on this machine, and nothing would be removed to install it.
apt-get -s -q install "./$deb" >"$work/apt.txt" 2>&1 || { cat "$work/apt.txt" >&2; fail "apt cannot install it"; }
grep -q '^Remv' "$work/apt.txt" && fail "installing it would remove packages"
echo "apt-get install (dry run): its dependencies resolve"
# Every file lies under /usr but the bridge's unit, none is a conffile, and there are no
# maintainer scripts: installing enables nothing, and removing the package leaves nothing behind.
dpkg-deb --contents "$deb" | awk '{print $6}' |
    grep -v '^\./usr/\|^\./$\|^\./lib/$\|^\./lib/systemd/$\|^\./lib/systemd/system/\(kestrel-bridge\.service\)\?$' &&
    fail "files outside /usr"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -q conffiles <<<"$control" && fail "conffiles"
grep -E 'preinst|postinst|prerm|postrm' <<<"$control" && fail "maintainer scripts"
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/kestrel-cli" --version
"$work/unpacked/usr/bin/kestrel-camsim" --version
# Recording works from the package as it stands: the programs find their recording module, and
# only it needs FFmpeg.
if ldd "$work/unpacked/usr/bin/kestrel-cli" "$work/unpacked/usr/bin/kestrel" | grep -q libavformat; then
    fail "a program links FFmpeg, which only the recording module should load"
fi
if ldd "$work/unpacked/usr/bin/kestrel-cli" "$work/unpacked/usr/bin/kestrel" | grep -q libgst; then
    fail "a program links GStreamer, which only the RTSP module should load"
fi
"$work/unpacked/usr/bin/kestrel-camsim" --port 0 >"$work/camsim.txt" 2>&1 &
camsim=$!
for _ in $(seq 50); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/camsim.txt")
    [[ -n $port ]] && break
    sleep 0.1
done
XDG_CONFIG_HOME=$work/config "$work/unpacked/usr/bin/kestrel-cli" --address 127.0.0.1 \
    --port "$port" record "$work/packaged.mkv" --frames 5 || { kill "$camsim"; fail "recording from the package failed"; }
# So does the bridge's RTSP stream, through its RTSP module.
http_port=$((port + 1)) rtsp_port=$((port + 2))
XDG_CONFIG_HOME=$work/config "$work/unpacked/usr/bin/kestrel-cli" --address 127.0.0.1 \
    --port "$port" serve --listen "127.0.0.1:$http_port" --rtsp-port "$rtsp_port" \
    >"$work/serve.txt" 2>&1 &
serve=$!
for _ in $(seq 50); do
    grep -q "RTSP: rtsp://" "$work/serve.txt" && break
    sleep 0.1
done
probe=$(timeout 30 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of csv=p=0 \
    "rtsp://127.0.0.1:$rtsp_port/stream" 2>&1 || true)
kill "$serve" "$camsim"
[[ $probe == mjpeg ]] ||
    fail "the package's bridge gave no RTSP stream: $probe $(cat "$work/serve.txt")"
echo "RTSP from the package: a Motion-JPEG stream, through its RTSP module"
frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/packaged.mkv")
[[ $frames == 5 ]] || fail "the package's recording holds $frames frames, not 5"
echo "recording from the package: 5 frames, through its recording module"
echo "package: $deb"
