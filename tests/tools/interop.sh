#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows programs against the Linux ones: kestrel-cli.exe (under Wine) logs on to the Linux
# kestrel-camsim, moves it and saves a snapshot; then the Linux kestrel-cli does the same against
# kestrel-camsim.exe under Wine; then curl moves the Linux camera and takes a snapshot through
# kestrel-cli.exe serve; last, kestrel-cli.exe records the Linux camera into a Matroska and an AVI
# file, which Linux ffprobe and ffmpeg read. Each snapshot, and the first and last frame of each
# recording, must be byte for byte a frame the camera sent: the
# camera's timing log holds the fingerprint of every frame's data, which follows the 400-byte
# header in the file.
#   bash tests/tools/interop.sh LINUX_BUILD WINDOWS_BUILD WINE
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=$3
for program in "$linux/tools/camsim/kestrel-camsim" "$linux/tools/cli/kestrel-cli" \
    "$windows/tools/camsim/kestrel-camsim.exe" "$windows/tools/cli/kestrel-cli.exe"; do
    [[ -x $program || -f $program ]] || { echo "interop: missing $program (build it first)" >&2; exit 1; }
done
export WINEDEBUG=-all WINEPREFIX=$windows/wine-prefix DISPLAY=

work=$(mktemp -d)
camera=
cleanup() {
    [[ -n $camera ]] && kill "$camera" 2>/dev/null && wait "$camera" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

checks_name=interop
# shellcheck source=tests/camera_checks.sh
source "$(dirname "$0")/../camera_checks.sh"

port=$((17800 + RANDOM % 100))

# The Linux camera, the Windows client.
"$linux/tools/camsim/kestrel-camsim" --port "$port" --timing-log "$work/linux-camera.log" \
    2>"$work/linux-camera.err" &
camera=$!
wait_for_port "$port"
"$wine" "$windows/tools/cli/kestrel-cli.exe" --address 127.0.0.1 --port "$port" \
    move left snapshot "Z:$work/from-linux-camera.jpg"
kill "$camera"; wait "$camera" 2>/dev/null || true; camera=
check_snapshot "$work/from-linux-camera.jpg" "$work/linux-camera.log" "kestrel-cli.exe -> Linux camera"

# The Windows camera, the Linux client.
port=$((port + 100))
"$wine" "$windows/tools/camsim/kestrel-camsim.exe" --port "$port" \
    --timing-log "Z:$work/windows-camera.log" 2>"$work/windows-camera.err" &
camera=$!
wait_for_port "$port"
XDG_CONFIG_HOME=$work/config "$linux/tools/cli/kestrel-cli" --address 127.0.0.1 --port "$port" \
    move right snapshot "$work/from-windows-camera.jpg"
kill "$camera"; wait "$camera" 2>/dev/null || true; camera=
check_snapshot "$work/from-windows-camera.jpg" "$work/windows-camera.log" "Linux kestrel-cli -> kestrel-camsim.exe"

# The Windows bridge: kestrel-cli.exe serve under Wine, between the Linux camera and Linux curl.
port=$((port + 100))
http=$((port + 1))
"$linux/tools/camsim/kestrel-camsim" --port "$port" --timing-log "$work/bridge-camera.log" \
    2>"$work/bridge-camera.err" &
camera=$!
wait_for_port "$port"
"$wine" "$windows/tools/cli/kestrel-cli.exe" --address 127.0.0.1 --port "$port" serve \
    --listen "127.0.0.1:$http" 2>"$work/bridge.err" &
bridge=$!
wait_for_port "$http"
[[ $(curl -s -m 20 -d '' "http://127.0.0.1:$http/api/move/left") == OK ]] ||
    { echo "interop: the Windows bridge did not pass on a move" >&2; exit 1; }
curl -s -m 20 -o "$work/from-windows-bridge.jpg" "http://127.0.0.1:$http/snapshot.jpg"
kill "$bridge"; wait "$bridge" 2>/dev/null || true
kill "$camera"; wait "$camera" 2>/dev/null || true; camera=
check_snapshot "$work/from-windows-bridge.jpg" "$work/bridge-camera.log" "curl -> kestrel-cli.exe serve -> Linux camera"

# The Windows client recording the Linux camera; Linux ffprobe and ffmpeg read the files.
port=$((port + 100))
"$linux/tools/camsim/kestrel-camsim" --port "$port" --fps 30 \
    --timing-log "$work/recording-camera.log" 2>"$work/recording-camera.err" &
camera=$!
wait_for_port "$port"
for file in from-windows.mkv from-windows.avi; do
    "$wine" "$windows/tools/cli/kestrel-cli.exe" --address 127.0.0.1 --port "$port" \
        record "Z:$work/$file" --frames 20
    frames=$(ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$work/$file")
    [[ $frames == mjpeg,20 ]] || { echo "interop: $file: $frames, not 20 MJPEG frames" >&2; exit 1; }
    errors=$(ffmpeg -nostdin -v error -i "$work/$file" -enc_time_base -1 -f null - 2>&1)
    [[ -z $errors ]] || { echo "interop: $file does not play cleanly: $errors" >&2; exit 1; }
    mkdir "$work/$file.frames"
    ffmpeg -nostdin -v error -i "$work/$file" -c copy -f image2 "$work/$file.frames/%02d.jpg"
    for frame in 01 20; do
        check_snapshot "$work/$file.frames/$frame.jpg" "$work/recording-camera.log" \
            "kestrel-cli.exe record $file, frame $frame" >/dev/null
    done
    echo "interop: kestrel-cli.exe -> Linux camera: $file holds 20 MJPEG frames as sent, plays cleanly"
done
kill "$camera"; wait "$camera" 2>/dev/null || true; camera=
