#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# The long run of the hostile-camera test: the real window, headless, against many scripted
# cameras with random logon values and random streams; after each the window must still answer.
# The test command runs a few fixed seeds; this runs as many as asked.
#   bash scripts/hostile.sh [--cameras N] [--seed S]     (defaults: 500 cameras from seed 1000)
set -euo pipefail
cd "$(dirname "$0")/.."

cameras=500
seed=1000
while (($# > 0)); do
    case $1 in
        --cameras) cameras=${2:?--cameras needs a number}; shift 2 ;;
        --seed) seed=${2:?--seed needs a number}; shift 2 ;;
        *)
            echo "usage: scripts/hostile.sh [--cameras N] [--seed S]" >&2
            exit 2
            ;;
    esac
done

bash scripts/deps.sh run test
cmake --preset default >/dev/null
cmake --build --preset default --target test_hostile_cameras -j "$(nproc)"

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
export QT_QPA_PLATFORM=offscreen
export KESTREL_HOSTILE_CAMERAS=$cameras KESTREL_HOSTILE_SEED=$seed
echo "==> $cameras hostile cameras from seed $seed"
build/default/tests/test_hostile_cameras randomHostileCameras
