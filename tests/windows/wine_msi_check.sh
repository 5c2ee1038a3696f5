#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer under Wine, in a fresh Wine prefix, as a user without administrator rights
# meets it: installed silently into the user's programs folder with a Start-menu shortcut and an
# Add/Remove Programs entry (publisher, version, icon); installed again, and then a newer one over
# it, each leaving one installed copy; removed, leaving no file of its own behind but the settings
# the window stored.
#   wine_msi_check.sh KESTREL.msi NEWER.msi
set -euo pipefail
msi=$(realpath "$1")
newer=$(realpath "$2")
wine=${KESTREL_WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY=
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
    echo "wine-msi: $*" >&2
    exit 1
}
step() {
    echo "wine-msi: $*"
}
windows() {  # a path of this machine as Wine's programs take it
    echo "Z:${1//\//\\}"
}
# The package itself: who makes it, its version, its icon for Add/Remove Programs.
property() {
    msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name { print $2 }'
}
[[ $(property "$msi" Manufacturer) == Pellworth ]] || fail "no publisher in the package"
[[ $(property "$msi" ARPPRODUCTICON) == kestrel.ico ]] || fail "no icon for Add/Remove Programs"
# (The export writes the icon beside it, into the work folder.)
(cd "$work" && msiinfo export "$msi" Icon >/dev/null) || fail "no icon in the package"
version=$(property "$msi" ProductVersion)

"$wine" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)
home=$WINEPREFIX/drive_c/users/$user
installed=$home/AppData/Local/Programs/Kestrel
shortcut="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kestrel.lnk"

# One line for each Kestrel in Add/Remove Programs: "{code}|||Kestrel".
entries() {
    "$wine" uninstaller --list 2>/dev/null | tr -d '\r' | grep -c '|||Kestrel$' || true
}
entry_value() {  # NAME: of the one Kestrel entry
    local code
    code=$("$wine" uninstaller --list 2>/dev/null | tr -d '\r' | sed -n 's/|||Kestrel$//p')
    "$wine" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" \
        /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
install() {
    "$wine" msiexec /i "$(windows "$1")" /qn || fail "msiexec /i $(basename "$1") failed ($?)"
}

install "$msi"
[[ -f $installed/kestrel.exe ]] || fail "kestrel.exe is not in $installed"
[[ -f $installed/licenses/README.txt ]] || fail "no licences installed"
[[ -f $shortcut ]] || fail "no Start-menu shortcut"
(($(entries) == 1)) || fail "$(entries) Add/Remove Programs entries after one install"
[[ $(entry_value Publisher) == Pellworth ]] || fail "publisher: $(entry_value Publisher)"
[[ $(entry_value DisplayVersion) == "$version" ]] || fail "version: $(entry_value DisplayVersion)"
files=$(find "$installed" -type f | wc -l)
step "installed $files files into AppData\\Local\\Programs\\Kestrel, a Start-menu shortcut," \
    "Add/Remove Programs: Kestrel $version by Pellworth"

# The settings the window stores, which uninstalling leaves.
"$wine" reg add 'HKCU\Software\Pellworth\Kestrel' /v Address /t REG_SZ /d 192.0.2.7 /f >/dev/null

install "$msi"
(($(entries) == 1)) || fail "$(entries) entries after installing the same version twice"
install "$newer"
(($(entries) == 1)) || fail "$(entries) entries after installing a newer version"
newer_version=$(property "$newer" ProductVersion)
[[ $(entry_value DisplayVersion) == "$newer_version" ]] || fail "the newer version did not replace"
(($(find "$installed" -type f | wc -l) == files)) || fail "files left of the older version"
if "$wine" msiexec /i "$(windows "$msi")" /qn; then
    fail "an older installer went over a newer one"
fi
(($(entries) == 1)) || fail "$(entries) entries after an older installer was refused"
step "installed again, then $newer_version over $version: one copy each time; an older one refused"

"$wine" msiexec /x "$(windows "$newer")" /qn || fail "msiexec /x failed ($?)"
(($(entries) == 0)) || fail "still in Add/Remove Programs after removal"
[[ ! -e $installed ]] || fail "left behind: $(find "$installed" | head -n 5)"
[[ ! -e $shortcut ]] || fail "the Start-menu shortcut was left behind"
"$wine" reg query 'HKCU\Software\Pellworth\Kestrel Installer' >/dev/null 2>&1 &&
    fail "the installer's own registry values were left behind"
"$wine" reg query 'HKCU\Software\Pellworth\Kestrel' /v Address >/dev/null 2>&1 ||
    fail "removing Kestrel removed the stored settings"
step "removed: no file, shortcut or entry left; the stored settings stay"
