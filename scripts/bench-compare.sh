#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Compares two builds of the window's end-to-end benchmark in one run: each takes its turn against
# the same simulated camera, three rounds, at 640x480 with busy frames, 320x240 and 640x480
# unpaced; prints every row and the medians. Build the older one from a work tree of the older
# commit (cmake --preset default; cmake --build --preset default --target bench_e2e_window).
#   bash scripts/bench-compare.sh OLD_BENCH_E2E_WINDOW NEW_BENCH_E2E_WINDOW [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

old=$1 new=$2 seconds=${3:-10}
camsim=build/default/tools/camsim/kestrel-camsim
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
port=17700
for round in 1 2 3; do
    for which in old new; do
        bin=$old
        [[ $which == new ]] && bin=$new
        for mode in "640x480 --fps 30 --grain 11" "320x240 --fps 30" "640x480 --unpaced"; do
            read -r -a words <<<"$mode"
            row=$("$bin" --camsim "$camsim" --seconds "$seconds" --port "$port" --markdown \
                --size "${words[@]}" 2>>build/bench-compare.log)
            echo "$which round$round $row" | tee -a "$rows"
            port=$((port + 1))
        done
    done
done
# Medians per mode and build: shown fps (column 4), CPU ms per frame (11), CPU % of a core (14).
echo
echo "| mode | build | shown fps | CPU ms/frame (each round) | median CPU ms/frame | CPU % of a core |"
echo "|---|---|---|---|---|---|"
python3 - "$rows" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    cells = line.split("|")
    which = cells[0].split()[0]
    runs[(cells[1].strip() + ", " + cells[2].strip(), which)].append(
        (float(cells[3]), float(cells[10]), float(cells[13])))
for (mode, which), values in sorted(runs.items()):
    med = lambda i: statistics.median(v[i] for v in values)
    each = ", ".join(f"{v[1]:.2f}" for v in values)
    print(f"| {mode} | {which} | {med(0):.1f} | {each} | {med(1):.2f} | {med(2):.1f} |")
PY
