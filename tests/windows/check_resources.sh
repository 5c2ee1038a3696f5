#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# What Windows reads from a Kestrel program before it runs it, read back with icoutils' wrestool
# and mingw-w64's objdump: the version resource (product, description, version, company,
# copyright), the subsystem (a window program opens no console), and for the window its icon at
# every size and its manifest.
#   check_resources.sh VERSION EXE[:window] ...
set -euo pipefail
version=$1
shift
fail() {
    echo "check_resources: $*" >&2
    exit 1
}
for program in "$@"; do
    exe=${program%:window}
    name=$(basename "$exe" .exe)
    [[ -f $exe ]] || fail "no $exe"
    # The version block's texts are UTF-16: read them as such.
    strings=$(wrestool -x --raw -t 16 "$exe" | strings -e l)
    for text in "Pellworth" "Kestrel" "$version" "$name.exe" "Copyright (C) 2026 Pellworth"; do
        grep -qF -- "$text" <<<"$strings" || fail "$name: the version resource lacks \"$text\""
    done
    subsystem=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Subsystem[[:space:]]*//p')
    if [[ $program == *:window ]]; then
        [[ $subsystem == *"Windows GUI"* ]] || fail "$name: subsystem $subsystem, not Windows GUI"
        # wrestool gives the icon group back as an .ico file: every size must be in it.
        icon=$(mktemp --suffix=.ico)
        wrestool -x -t 14 "$exe" >"$icon"
        sizes=$(icotool -l "$icon" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
        rm -f "$icon"
        [[ $sizes == "16 24 32 48 64 256 " ]] || fail "$name: icon sizes [$sizes]"
        manifest=$(wrestool -x --raw -t 24 "$exe")
        for text in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
            '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' 'PerMonitorV2' 'level="asInvoker"'; do
            grep -qF -- "$text" <<<"$manifest" || fail "$name: the manifest lacks $text"
        done
        echo "check_resources: $name.exe: version $version, Windows GUI, icon at ${sizes% } px," \
            "manifest: common controls 6, Windows 10/11, per-monitor DPI, asInvoker"
    else
        [[ $subsystem == *"Windows CUI"* ]] || fail "$name: subsystem $subsystem, not Windows CUI"
        echo "check_resources: $name.exe: version $version, Windows CUI"
    fi
done
