#!/usr/bin/env bash
# Builds Kestrel and runs every test: the formatting check, the normal build, the core built
# without Qt, the release build as packaged (installed, validated, made into a Debian package and
# checked with lintian), the Windows build under Wine (with the Windows programs against the Linux
# ones), a short run of each fuzz target, then the build under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

jobs=$(nproc)
test_preset() {
    echo "==> $1: configure, build, test"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}

echo "==> formatting"
bash scripts/lint.sh
test_preset default
test_preset core
bash scripts/package.sh
echo "==> windows: libraries, then configure, build, test under Wine"
bash scripts/windows-deps.sh
test_preset windows
echo "==> fuzz: a short run of each target"
bash scripts/fuzz.sh --seconds 60
test_preset asan
