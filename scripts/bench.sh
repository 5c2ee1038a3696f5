#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the benchmarks and writes their tables to bench/RESULTS.md: the micro-benchmarks of the
# frame path beside bare libjpeg, and the real window against the simulated camera at each stream
# size, paced at 30 fps and unpaced. Options: --seconds S per end-to-end run (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=10
if [[ ${1:-} == --seconds ]]; then
    seconds=$2
fi

bash scripts/deps.sh run test bench
cmake --preset default >/dev/null
cmake --build --preset default --target bench_video bench_e2e_window bench_bridge kestrel-camsim \
    kestrel-cli -j "$(nproc)"

bin=build/default
# The columns of every table of the window's runs (bench_e2e_window --markdown).
table_header='| size | camera | shown fps | sent fps | shown | frame KB | packets/frame | ticks/s | bound fps | CPU ms/frame | bare decode ms | ratio | CPU % of a core | latency median ms | latency p99 ms | RSS MB |
|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|'
# Sensor-like noise in the simulator's frames: about 44 KB at 640x480, as busy as a real camera's.
grain=11
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
export QT_QPA_PLATFORM=offscreen
out=bench/RESULTS.md
micro=$(mktemp)
trap 'rm -f "$micro"' EXIT

echo "==> micro-benchmarks"
"$bin/bench/bench_video" --benchmark_color=false --benchmark_min_time=0.5 | tee "$micro"

port=17600
# One run of the real window against the simulator, each on a port of its own: prints its table
# row and leaves it in $row. The arguments go to bench_e2e_window.
window_row() {
    row=$("$bin/bench/bench_e2e_window" --camsim "$bin/tools/camsim/kestrel-camsim" \
        --seconds "$seconds" --port "$port" --markdown "$@" 2>>build/bench-e2e.log)
    echo "$row"
    port=$((port + 1))
}

e2e_rows=""
for size in 160x120 320x240 640x480; do
    for mode in paced busy unpaced; do
        echo "==> window against the simulator: $size, $mode"
        pace=(--fps 30)
        [[ $mode == busy ]] && pace=(--fps 30 --grain "$grain")
        [[ $mode == unpaced ]] && pace=(--unpaced)
        window_row --size "$size" "${pace[@]}"
        e2e_rows+="$row"$'\n'
    done
done

echo "==> the window connected without a stream, and streaming from a camera that sends nothing"
for state in --connected-only --silent-camera; do
    window_row --size 640x480 --fps 30 "$state"
    e2e_rows+="$row"$'\n'
done

# Recording measured against viewing in the same run: the two take turns, so that whatever else
# the machine does weighs on both alike, and the medians are compared.
echo "==> recording: the window at 640x480, 30 fps, viewing and recording by turns"
recordings=$(mktemp -d)
recording_rows=""
for round in 1 2 3; do
    for mode in viewing recording; do
        extra=()
        [[ $mode == recording ]] && extra=(--record "$recordings/round-$round.mkv")
        window_row --size 640x480 --fps 30 "${extra[@]}"
        recording_rows+="$row"$'\n'
    done
done
recorded_frames=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$recordings/round-3.mkv")
rm -rf "$recordings"
# The median of column 11 (CPU % of a core) of the rows whose camera column matches.
median_cpu() {
    printf '%s' "$recording_rows" | awk -F'|' -v want="$1" '$3 ~ want { print $14 + 0 }' |
        sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] }'
}
viewing_cpu=$(median_cpu '30 fps $')
recording_cpu=$(median_cpu 'recording')

# The view modes on a full-HD sized window, by turns as well.
echo "==> view modes: the window at 1920x1080, 640x480 at 30 fps, actual size and fitted by turns"
view_rows=""
for round in 1 2; do
    for view in actual fit; do
        window_row --size 640x480 --fps 30 --window 1920x1080 --view "$view"
        view_rows+="$row"$'\n'
    done
done

echo "==> the window against GStreamer, mpv and ffplay, on one Xvfb screen"
peers=$(python3 bench/peers.py --bin "$bin" --seconds "$seconds" 2>>build/bench-peers.log)
echo "$peers"

echo "==> start-up: kestrel-cli --version, five runs"
# Wall time and peak memory of each run, from the system's own accounting of the child.
startup=$(python3 - "$bin/tools/cli/kestrel-cli" <<'PYTHON'
import os, statistics, subprocess, sys, time
walls, peaks = [], []
for _ in range(5):
    started = time.perf_counter()
    child = subprocess.Popen([sys.argv[1], "--version"], stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    walls.append((time.perf_counter() - started) * 1000)
    peaks.append(usage.ru_maxrss / 1024)
print(f"{statistics.median(walls):.1f} {statistics.median(peaks):.1f}")
PYTHON
)
read -r version_ms version_mb <<<"$startup"
echo "kestrel-cli --version: ${version_ms} ms, ${version_mb} MB (medians)"
linked() {
    local libraries
    libraries=$(ldd "$1" | grep -c '=>')
    if ldd "$1" | grep -q libavformat; then
        echo "$libraries, FFmpeg among them"
    else
        echo "$libraries, no FFmpeg"
    fi
}
window_libraries=$(linked "$bin/app/kestrel")
cli_libraries=$(linked "$bin/tools/cli/kestrel-cli")

echo "==> the bridge: 640x480 at 30 fps to 50 viewers and one slow one, over HTTP, then RTSP"
bridge_rows=
for over in http rtsp; do
    row=$("$bin/bench/bench_bridge" --camsim "$bin/tools/camsim/kestrel-camsim" \
        --cli "$bin/tools/cli/kestrel-cli" --viewers 50 --seconds "$seconds" --over "$over" \
        2>>build/bench-bridge.log)
    echo "$row"
    bridge_rows+="$row"$'\n'
done

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
memory=$(free -g | awk '/^Mem:/ {print $2 " GiB"}')
jpeg=$(dpkg-query -W -f='${Version}' libjpeg62-turbo 2>/dev/null || echo unknown)
qt=$(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null || echo unknown)
{
    echo "# Benchmark results"
    echo
    echo "Made by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC') at commit" \
        "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)."
    echo "Machine: $(nproc) cores ($cpu), $memory; libjpeg-turbo $jpeg, Qt $qt."
    echo
    echo "## The window against the simulated camera"
    echo
    echo "Each run: ${seconds} s measured after a 2 s warm-up, window headless (offscreen)."
    echo "\"Bound\" is what one packet per timer tick allows: timer ticks per second ÷ packets"
    echo "per frame. \"Latency\" runs from the camera handing a frame's last byte to the system"
    echo "to the window painting that frame, both on the system's monotonic clock; unpaced,"
    echo "it mostly measures the frames queued in the connection's buffers. \"Busy frames\" carry"
    echo "sensor-like noise (the simulator's --grain $grain), as large as a real camera's."
    echo "\"CPU ms/frame\" is the whole process's user and system time per frame shown; \"bare"
    echo "decode\" is libjpeg alone decoding a sample of the same frames into 32-bit pixels, and"
    echo "\"ratio\" the one over the other. Goals, paced busy frames: at most 1.5 at 640x480, 1.8"
    echo "at 320x240, 2.5 at 160x120; nothing measurable connected without a stream."
    echo
    echo "$table_header"
    printf '%s' "$e2e_rows"
    echo
    cat bench/PROFILE.md
    echo
    echo "## Recording"
    echo
    echo "The window at 640x480, 30 fps, viewing only and recording into a Matroska file by"
    echo "turns, ${seconds} s each, three rounds. Goal: recording costs under 2 % of one core on"
    echo "top of viewing."
    echo
    echo "$table_header"
    printf '%s' "$recording_rows"
    echo
    echo "Median CPU: viewing ${viewing_cpu} %, recording ${recording_cpu} % of one core. The last"
    echo "recording holds ${recorded_frames} frames (ffprobe). The difference between single runs"
    echo "is mostly the machine's own noise; what recording itself costs per frame is"
    echo "BM_RecordFrame below (a 640x480 frame added to the file, written to the page cache)."
    echo
    echo "## The window against the viewers people use"
    echo
    echo "The simulated camera's busy 640x480 frames (--grain $grain) at 30 fps, on one Xvfb"
    echo "screen (1024x768, 24 bits, no window manager), ${seconds} s each after a 2 s warm-up,"
    echo "one program at a time, taking turns over three rounds (\`bench/peers.py\`): each"
    echo "figure is the median of its three, and the range shows how far single runs differ."
    echo "The window (Qt's xcb platform) is grown until its picture box shows the whole picture,"
    echo "as the others do (778x602), and reads"
    echo "the camera itself; the others read the same camera through the HTTP bridge"
    echo "(\`/stream.mjpg\`). \"Shown\" is what the bridge sent the viewer less the frames the"
    echo "viewer says it dropped (mpv and ffplay count theirs; GStreamer's ximagesink without sync"
    echo "drops none); for the window, frames it painted. CPU is the viewer's whole process, every"
    echo "thread, user and system time. \"Start to first frame\" runs from starting the program"
    echo "to the picture on the screen, found by screenshots taken as fast as they come (about"
    echo "every 0.1 s); for the window, from its process's start to its first frame painted, its"
    echo "Connect and Start clicks taken as instant."
    echo
    printf '%s\n' "$peers"
    echo
    echo "## Start-up and memory"
    echo
    echo "\`kestrel-cli --version\` takes ${version_ms} ms and peaks at ${version_mb} MB (medians of five"
    echo "runs). Shared libraries each program links: the window ${window_libraries};"
    echo "kestrel-cli ${cli_libraries}. FFmpeg's libraries come with the recording module, loaded"
    echo "when a recording starts: the window's RSS while viewing is in the first table, and"
    echo "while recording (module loaded) in the table above."
    echo
    echo "## View modes"
    echo
    echo "The window sized 1920x1080, 640x480 at 30 fps, \"Actual size\" and \"Fit to window\""
    echo "(the picture scaled smoothly to about 1280x960, once per frame) by turns, ${seconds} s"
    echo "each, two rounds. Goal: every frame drawn, under 15 % of one core fitted."
    echo
    echo "$table_header"
    printf '%s' "$view_rows"
    echo
    echo "## The bridge"
    echo
    echo "\`kestrel-cli serve\` between the simulated camera (640x480, 30 fps) and 50 viewers on"
    echo "loopback, plus one viewer that reads a frame a second: first over HTTP (/stream.mjpg),"
    echo "then over RTSP (each viewer plays rtsp://…/stream with RTP interleaved in its RTSP"
    echo "connection, a frame counted at the RTP packet with the marker bit). Goals: every viewer"
    echo "at least 29 frames/s (of what the camera sent), bridge under 10 % of one core and 40 MB,"
    echo "a frame at a viewer within 5 ms (median) of the camera sending its last byte. Over RTSP"
    echo "each frame is coded again for RTP/JPEG, so a frame is matched by time: the newest the"
    echo "camera had sent when it arrived. CPU per viewer-frame is the bridge's CPU time over every"
    echo "frame every viewer received."
    echo
    echo "| over | viewers | camera fps | slowest viewer fps | median viewer fps | slow viewer fps | bridge CPU % of a core | bridge CPU µs per viewer-frame | bridge RSS MB | latency median ms | latency p99 ms |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    printf '%s' "$bridge_rows"
    echo
    echo "## Micro-benchmarks"
    echo
    echo '```'
    grep -E '^(BM_|Benchmark|-{10})' "$micro" || true
    echo '```'
    echo
    echo '```'
    sed -n '/^Frame path against/,$p' "$micro"
    echo '```'
    echo
    echo "BM_DecodeOnly against BM_BareLibjpeg shows the decoder itself: straight into the"
    echo "window's 32-bit pixels, it costs what libjpeg's own 24-bit decoding costs, with no"
    echo "conversion pass. The frame path adds fixed costs: the publish copy, drawing into the"
    echo "paint box, and a second picture buffer that keeps the last good picture on screen when"
    echo "a frame fails to decode. They weigh most at the smallest size, where a decode is"
    echo "shortest; taking turns with bare libjpeg (the ratio table) also charges the path's"
    echo "larger working set with the cache misses that alternating brings. Decoding into the"
    echo "shown buffer would remove the second buffer, at the price of showing a partly decoded"
    echo "picture after a frame that fails late."
} >"$out"
echo "Wrote $out"
