#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the real Kestrel window on an X display without a user: with the simulated camera's
# address, port, user and password already filled in from the settings, presses Connect, then
# Start, steers the camera, and saves screenshots.
# Usage: drive-window.sh KESTREL_BINARY   (run under xvfb-run)
set -euo pipefail
kestrel=$1
shots=build/screenshots
mkdir -p "$shots"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

"$kestrel" &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT

window=$(xdotool search --sync --onlyvisible --name '^Kestrel by Pellworth$' | head -n 1)
# Without a window manager nothing gives the window the keyboard; take it ourselves.
xdotool windowfocus --sync "$window"
sleep 0.5

xdotool mousemove --window "$window" 212 46 click 1   # Connect
sleep 1.5

import -window "$window" "$shots/kestrel-connected.png"
echo "Screenshot of the connected window: $shots/kestrel-connected.png"

xdotool mousemove --window "$window" 56 286 click 1    # Start
sleep 3
import -window "$window" "$shots/kestrel-streaming.png"
echo "Screenshot of the live picture: $shots/kestrel-streaming.png"

# Steer the camera: two steps right, light on, a brighter picture, the large stream size.
xdotool mousemove --window "$window" 350 51 click 1 sleep 0.3 click 1
xdotool mousemove --window "$window" 412 39 click 1
xdotool mousemove --window "$window" 90 230 click 1 sleep 0.3 click 1
xdotool mousemove --window "$window" 59 178 click 1
sleep 2
import -window "$window" "$shots/kestrel-commands.png"
echo "Screenshot after steering the camera: $shots/kestrel-commands.png"

# Record a few seconds through the picture's context menu: right-click the picture, choose
# "Record to file...", take the proposed name in a folder of our own, then "Stop recording".
recordings=$(mktemp -d)
xdotool mousemove --window "$window" 300 250 click 3
sleep 0.5
import -window root -crop 1024x768+0+0 "$shots/kestrel-picture-menu.png"
echo "Screenshot of the picture's context menu: $shots/kestrel-picture-menu.png"
xdotool key Down Down Down Down Down Down Return     # Record to file...
sleep 1
xdotool type --delay 20 "$recordings/Recording.mkv"
xdotool key Return
sleep 4
import -window "$window" "$shots/kestrel-recording.png"
echo "Screenshot while recording: $shots/kestrel-recording.png"
# A size change while recording: the recording goes on in Recording-2.mkv, and the mark says so.
xdotool mousemove --window "$window" 59 149 click 1   # 320x240
sleep 3
import -window "$window" "$shots/kestrel-recording-next-file.png"
echo "Screenshot while recording on after a size change: $shots/kestrel-recording-next-file.png"
xdotool mousemove --window "$window" 300 250 click 3
sleep 0.5
xdotool key Up Up Return                          # Stop recording
sleep 1
for file in Recording.mkv Recording-2.mkv; do
    if [[ -s $recordings/$file ]]; then
        echo "Recorded $recordings/$file; ffprobe says:"
        ffprobe -hide_banner -count_frames -select_streams v:0 -show_entries \
            stream=codec_name,width,height,nb_read_frames,avg_frame_rate:format=duration,size \
            "$recordings/$file" 2>&1 | sed 's/^/    /'
        cp "$recordings/$file" "$shots/$file"
    else
        echo "No $file was made" >&2
    fi
done

# The view modes and the stream info: a larger window with the picture fitted, the info shown,
# then full screen. The menu's entries are reached with the keys.
xdotool windowsize --sync "$window" 900 700
sleep 0.5
xdotool mousemove --window "$window" 300 250 click 3
sleep 0.5
xdotool key Down Down Return                      # Fit to window
sleep 0.5
xdotool mousemove --window "$window" 300 250 click 3
sleep 0.5
xdotool key Up Return                             # Show stream info
sleep 2
import -window "$window" "$shots/kestrel-fit-info.png"
echo "Screenshot of the fitted picture with the stream info: $shots/kestrel-fit-info.png"
xdotool mousemove --window "$window" 300 250 click 1 key F11
sleep 1.5
import -window root "$shots/kestrel-full-screen.png"
echo "Screenshot of full screen: $shots/kestrel-full-screen.png"
xdotool key Escape
sleep 0.5
import -window "$window" "$shots/kestrel-back-from-full-screen.png"
