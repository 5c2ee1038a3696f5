#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Kestrel and runs every test: the formatting and licence checks, the normal build, the
# core built without Qt, the release build as packaged (installed, validated, made into a Debian
# package and checked with lintian), the Windows build under Wine (with the Windows programs against
# the Linux ones; the window's tests too when a Qt for Windows is cached), a short run of each fuzz
# target, then the build under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
# Installs missing Debian packages first (every group of scripts/deps.sh), and prints how long
# each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh run test windows

jobs=$(nproc)
# Each stage's time, for knowing where the time goes; the last line gives the whole.
stage_started=$SECONDS
took() {
    echo "==> $1 took $((SECONDS - stage_started)) s"
    stage_started=$SECONDS
}
trap 'echo "==> the test command ran for $((SECONDS / 60)) min $((SECONDS % 60)) s"' EXIT
test_preset() {
    echo "==> $1: configure, build, test"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
    took "$1"
}

echo "==> formatting"
bash scripts/lint.sh
echo "==> licences"
if reuse --root . lint --quiet; then
    echo "reuse: every file states its copyright and licence"
else
    reuse --root . lint
    exit 1
fi
took "formatting and licences"
test_preset default
test_preset core
bash scripts/package.sh
bash scripts/check-service.sh
took "package and service"
echo "==> windows: libraries, then configure, build, test under Wine"
bash scripts/windows-deps.sh
took "windows libraries"
test_preset windows
# Building Qt for Windows takes too long for this command (scripts/windows-app-test.sh does it);
# once it is in its cache, the window's tests run under Wine here too.
if qt=$(bash scripts/windows-qt.sh --cached); then
    KESTREL_QT_WINDOWS=$qt test_preset windows-app
else
    echo "==> windows-app: skipped, no Qt for Windows in the cache (bash scripts/windows-app-test.sh)"
fi
echo "==> fuzz: a short run of each target"
bash scripts/fuzz.sh --seconds 60
took "fuzz"
test_preset asan
