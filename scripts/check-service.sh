#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks packaging/kestrel-bridge.service without installing or starting anything, and fails on
# any warning: systemd-analyze verify passes it silently, its sandbox stays tight (exposure at most
# 2.0 of 10), and every credential the example config reads is one the unit loads. verify wants
# the ExecStart program to exist, and this machine need not have Kestrel installed, so a copy of
# the unit runs a stub in its place, with the same arguments.
#   check-service.sh [UNIT [EXAMPLE-CONFIG]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
unit=$(realpath "${1:-$top/packaging/kestrel-bridge.service}")
example=$(realpath "${2:-$top/packaging/bridge.conf.example}")
program=/usr/bin/kestrel-cli

fail() {
    echo "check-service: $*" >&2
    exit 1
}
command -v systemd-analyze >/dev/null ||
    fail "systemd-analyze is missing (Debian's systemd package)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexit 0\n' >"$work/kestrel-cli"
chmod +x "$work/kestrel-cli"
name=$(basename "$unit")
sed "s#^ExecStart=$program #ExecStart=$work/kestrel-cli #" "$unit" >"$work/$name"
grep -q "^ExecStart=$work/kestrel-cli serve --config /etc/kestrel/bridge.conf$" "$work/$name" ||
    fail "$name does not start '$program serve --config /etc/kestrel/bridge.conf'"

# verify exits 0 after most warnings (an unknown key, a bad value), so any output is a failure.
# The manual page is made by the build and is not installed here: --man=no.
out=$(SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no "$work/$name" 2>&1) &&
    status=0 || status=$?
if [[ $status -ne 0 || -n $out ]]; then
    echo "$out" >&2
    fail "systemd-analyze verify: exit status $status"
fi
echo "systemd-analyze verify: no errors, no warnings"

# The threshold is in tenths: 20 is an exposure of 2.0, "OK" in systemd's words.
out=$(systemd-analyze security --offline=yes --threshold=20 --no-pager "$work/$name" 2>&1) &&
    status=0 || status=$?
exposure=$(grep -o 'Overall exposure level for [^:]*: [0-9.]*' <<<"$out" | awk '{print $NF}')
if [[ $status -ne 0 || -z $exposure ]]; then
    echo "$out" >&2
    fail "exposure ${exposure:-unknown} is above 2.0"
fi
echo "systemd-analyze security: exposure $exposure (at most 2.0)"

# A credential the config reads but the unit does not load would leave the bridge without it.
loaded=$(sed -n 's/^LoadCredential=\([^:]*\):.*/\1/p' "$unit" | LC_ALL=C sort -u)
# shellcheck disable=SC2016 # the config's own ${...}, matched as written
read=$(grep -v '^[[:space:]]*#' "$example" | grep -o '\${CREDENTIALS_DIRECTORY}/[A-Za-z0-9_.-]*' |
    sed 's#.*/##' | LC_ALL=C sort -u)
[[ -n $read ]] || fail "$example reads no credential"
missing=$(LC_ALL=C comm -23 <(echo "$read") <(echo "$loaded"))
[[ -z $missing ]] || fail "$example reads credentials $name does not load: $missing"
echo "credentials: $example reads ${read//$'\n'/ }, all loaded by $name"
