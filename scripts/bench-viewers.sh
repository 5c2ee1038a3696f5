#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# The bridge under many viewers: the simulated camera at 640x480, 30 fps, busy frames, served by
# `kestrel-cli serve` to 50, 200 and 500 viewers that one process (viewer_load, epoll) reads on
# loopback. For each load: every viewer's frame rate, the bridge's CPU per viewer-frame beside a
# memcpy of the same bytes, its resident memory, and how long /api/status takes meanwhile. Then a
# soak with viewers coming and going, its memory sampled throughout. Writes bench/VIEWERS.md.
# Options: --seconds S per load (default 10), --soak-minutes M (default 10; 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=10
soak_minutes=10
while (($# > 0)); do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --soak-minutes) soak_minutes=$2; shift 2 ;;
        *) echo "usage: $0 [--seconds S] [--soak-minutes M]" >&2; exit 2 ;;
    esac
done

cmake --preset default >/dev/null
cmake --build --preset default --target kestrel-camsim kestrel-cli viewer_load bench_memcpy -j "$(nproc)"
bin=build/default
camera_port=17840
http_port=18840
export XDG_CONFIG_HOME=/nonexistent-kestrel-bench  # no stored settings: the defaults

"$bin/tools/camsim/kestrel-camsim" --port "$camera_port" --size 640x480 --fps 30 --grain 11 \
    >/dev/null 2>&1 &
camera=$!
sleep 0.5
"$bin/tools/cli/kestrel-cli" --address 127.0.0.1 --port "$camera_port" serve \
    --listen "127.0.0.1:$http_port" --max-clients 600 2>build/bench-viewers-bridge.log &
bridge=$!
trap 'kill $bridge $camera 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$http_port/healthz" && break
    sleep 0.1
done

ticks=$(getconf CLK_TCK)
# The bridge's CPU time in clock ticks (user + system), and its resident memory in kB.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$bridge/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$bridge/status"; }
field() { sed -n "s/.*\"$1\":\([0-9.e+-]*\).*/\1/p" <<<"$2"; }

rows=""
for viewers in 50 200 500; do
    echo "==> $viewers viewers, $seconds s"
    ramp_ms=$((viewers * 4))
    out=$(mktemp)
    "$bin/bench/viewer_load" --url-host 127.0.0.1 --port "$http_port" --path /stream.mjpg \
        --viewers "$viewers" --seconds "$seconds" --ramp-ms "$ramp_ms" --status-every-ms 200 \
        >"$out" 2>>build/bench-viewers-client.log &
    client=$!
    # The bridge's CPU over the client's measured window: after the ramp and its 2 s warm-up.
    sleep "$(awk "BEGIN {print $ramp_ms / 1000 + 2}")"
    cpu0=$(cpu_ticks)
    sleep "$seconds"
    cpu1=$(cpu_ticks)
    rss=$(rss_kb)
    wait $client
    json=$(cat "$out")
    rm -f "$out"
    echo "$json"
    frames=$(field frames "$json")
    bytes=$(field bytes "$json")
    per_frame=$((bytes / (frames > 0 ? frames : 1)))
    memcpy_us=$("$bin/bench/bench_memcpy" "$per_frame" "$frames")
    rows+=$(awk -v v="$viewers" -v s="$seconds" -v c0="$cpu0" -v c1="$cpu1" -v t="$ticks" \
        -v f="$frames" -v m="$memcpy_us" -v r="$rss" \
        -v fmin="$(field fps_min "$json")" -v fmed="$(field fps_median "$json")" \
        -v counted="$(field viewers_counted "$json")" -v failed="$(field failed "$json")" \
        -v smed="$(field status_ms_median "$json")" -v sp99="$(field status_ms_p99 "$json")" \
        -v smax="$(field status_ms_max "$json")" -v kb="$per_frame" 'BEGIN {
            cpu = (c1 - c0) / t; us = f > 0 ? cpu * 1e6 / f : 0;
            printf "| %d | %d of %d | %.2f | %.2f | %.0f | %.1f | %.2f | %.2f | %.1f | %.1f | %.2f | %.2f | %.2f |\n",
                v, counted, v - failed, fmin, fmed, kb / 1024, 100 * cpu / s, us, m, (m > 0 ? us / m : 0),
                r / 1024, smed, sp99, smax }')$'\n'
done

soak_rows=""
if ((soak_minutes > 0)); then
    echo "==> soak: 200 viewers, 5 % of them replaced every second, $soak_minutes min"
    "$bin/bench/viewer_load" --url-host 127.0.0.1 --port "$http_port" --path /stream.mjpg \
        --viewers 200 --seconds $((soak_minutes * 60)) --ramp-ms 800 --churn \
        >build/bench-viewers-soak.json 2>>build/bench-viewers-client.log &
    client=$!
    samples=()
    while kill -0 $client 2>/dev/null; do
        samples+=("$(rss_kb)")
        sleep 10
    done
    wait $client || true
    first=${samples[1]:-${samples[0]}}
    last=${samples[-1]}
    max=$(printf '%s\n' "${samples[@]}" | sort -n | tail -1)
    soak_json=$(cat build/bench-viewers-soak.json)
    soak_rows=$(awk -v m="$soak_minutes" -v a="$first" -v b="$last" -v x="$max" -v n="${#samples[@]}" \
        -v churned="$(field churned "$soak_json")" -v frames="$(field frames "$soak_json")" \
        -v sp99="$(field status_ms_p99 "$soak_json")" -v smax="$(field status_ms_max "$soak_json")" \
        'BEGIN {
            printf "| %d min | %d | %.1f | %.1f | %.1f | %d | %.2f | %.2f | %.2f |\n",
                m, churned, a / 1024, b / 1024, x / 1024, n, frames / (m * 60 * 200), sp99, smax }')
fi

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
{
    echo "# The bridge under many viewers"
    echo
    echo "Made by \`bash scripts/bench-viewers.sh\` on $(date -u +%Y-%m-%d), $cpu, $(nproc) cores."
    echo "The simulated camera sends 640x480 at 30 fps with sensor-like grain (about 44 KB a frame);"
    echo "\`kestrel-cli serve\` passes each frame on to every viewer; \`viewer_load\` plays the viewers"
    echo "from one process on the same machine (it and the camera share the two cores with the"
    echo "bridge). CPU per viewer-frame is the bridge's user and system time over the frames all"
    echo "viewers received; memcpy is one copy of the same number of bytes (bench_memcpy). Status is"
    echo "a fresh GET /api/status every 200 ms, timed from connect to its last byte."
    echo "Goals: 500 viewers at 29 fps or more each within one core; status under 10 ms at every"
    echo "load; memory flat over a 10-minute run with viewers coming and going."
    echo
    echo "| viewers | counted of connected | slowest fps | median fps | frame KB | bridge CPU % of a core | bridge µs per viewer-frame | memcpy µs same bytes | ratio | bridge RSS MB | status ms median | status ms p99 | status ms max |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    printf '%s' "$rows"
    if [[ -n $soak_rows ]]; then
        echo
        echo "Soak: 200 viewers, 5 % of them closed and opened again every second; the bridge's"
        echo "resident memory sampled every 10 s (first sample after the ramp). Almost every viewer is"
        echo "replaced at some point, so the frame rate is all frames over 200 viewer slots."
        echo
        echo "| run | viewers replaced | RSS MB at start | RSS MB at end | RSS MB max | samples | frames/s per viewer slot | status ms p99 | status ms max |"
        echo "|---|---|---|---|---|---|---|---|---|"
        echo "$soak_rows"
    fi
} >bench/VIEWERS.md
cat bench/VIEWERS.md
