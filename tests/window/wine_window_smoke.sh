#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows window as a user meets it, under Wine on an X display with Qt's Windows platform:
# kestrel.exe from the zip as a user unpacks it, or as the installer puts it in the user's programs
# folder (given the .msi), in a fresh Wine prefix, on a Wine desktop (so
# that Wine draws the windows' frames and captions as Windows does), against the Linux
# kestrel-camsim.
# It connects, streams, steers, saves a snapshot through the save dialog (byte for byte a frame
# the camera sent), closes; the settings must be in Wine's registry under the window's key,
# and the next start must connect with them without anything typed. Screenshots of each step, and
# of the error box and the exception report, go to OUT.
#   xvfb-run -a -s "-screen 0 1024x768x24" bash tests/window/wine_window_smoke.sh ZIP|MSI LINUX_BUILD \
#       WINDOW_BOXES_EXE OUT
set -euo pipefail
zip=$(realpath "$1")
linux=$(cd "$2" && pwd)
boxes=$(realpath "$3")
out=$4
wine=${KESTREL_WINE:-/usr/lib/wine/wine64}
mkdir -p "$out"
out=$(cd "$out" && pwd)

checks_name='wine-smoke'
# shellcheck source=tests/camera_checks.sh
source "$(dirname "$0")/../camera_checks.sh"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
camera=
app=
cleanup() {
    [[ -n $app ]] && kill "$app" 2>/dev/null
    [[ -n $camera ]] && kill "$camera" 2>/dev/null
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "$checks_name: $*" >&2
    exit 1
}

step() {
    echo "$checks_name: $*"
}

# A new prefix, with Tahoma, the font the window asks for, and Marlett, which draws the caption
# buttons. Wine ships its own of both, but this Wine does not find them where Debian puts them.
"$wine" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
    /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

if [[ $zip == *.msi ]]; then
    # Installed as a user does, without a word asked.
    DISPLAY= "$wine" msiexec /i "Z:${zip//\//\\}" /qn || fail "msiexec could not install $zip"
    user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)
    folder=$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Kestrel
    step "installed by $(basename "$zip") into AppData\\Local\\Programs\\Kestrel"
else
    # The zip holds one folder of its own name, as it is to be unpacked anywhere.
    (cd "$work" && cmake -E tar xf "$zip")
    folder=$work/$(basename "$zip" .zip)
fi
[[ -f $folder/kestrel.exe ]] || fail "no kestrel.exe in $zip"

port=$((17600 + RANDOM % 100))
"$linux/tools/camsim/kestrel-camsim" --port "$port" --verbose --timing-log "$work/camera.log" \
    2>"$work/camera.err" &
camera=$!
wait_for_port "$port"

# Waits up to 30 s for a window with exactly this name and prints its id.
window_named() {
    local id
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    fail "no window named \"$1\""
}

# Waits up to 10 s until the camera's log has a line matching the pattern, COUNT times.
camera_saw() {  # PATTERN [COUNT]
    for _ in $(seq 100); do
        if (($(grep -c -- "$1" "$work/camera.err" || true) >= ${2:-1})); then
            return 0
        fi
        sleep 0.1
    done
    fail "the camera never saw: $1"
}

running() {
    pgrep -f 'kestrel\.exe' >/dev/null
}

start_window() {
    (cd "$folder" && exec "$wine" explorer /desktop=Kestrel,1024x768 kestrel.exe) \
        >"$work/kestrel.log" 2>&1 &
    app=$!
    window=$(window_named 'Kestrel by Pellworth')
    # The X window holds Wine's frame and caption too: the client area (498x424) lies inside.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    dx=$(((WIDTH - 498) / 2))
    dy=$((HEIGHT - 424 - dx))
    # Without a window manager nothing gives the window the keyboard; take it ourselves.
    xdotool windowfocus --sync "$window"
    sleep 1
}

click() {  # X Y, in the window's client area
    xdotool mousemove --window "$window" $(($1 + dx)) $(($2 + dy)) click 1
    sleep 0.3
}

shot() {  # NAME: the Wine desktop, cut to its windows
    import -window root png:- | convert - -fuzz 2% -trim +repage "$out/$1.png"
}

close_window() {
    xdotool key alt+F4
    for _ in $(seq 100); do
        running || break
        sleep 0.1
    done
    ! running || fail "kestrel.exe did not close"
    wait "$app" 2>/dev/null || true
    app=
}

# ---- First start: the texts as designed
start_window
shot wine-first-start

# Connect with no address: the error box.
click 212 46
window_named 'Error' >/dev/null
sleep 0.5
shot wine-error-box
xdotool key Return
sleep 0.5
step "an empty address shows the error box"

# Address and port typed, Connect.
click 124 18
xdotool type --delay 20 127.0.0.1
click 228 18
xdotool key ctrl+a
xdotool type --delay 20 "$port"
click 212 46
camera_saw 'Logon seq 0 user "admin" -> Ack'
step "logged on to the Linux camera"

# Start: the live picture.
click 56 286
camera_saw 'StartStream'
sleep 3
shot wine-streaming
step "streaming"

# Steer: right, light on, brighter, the large size.
click 350 51
camera_saw 'MoveCamera.*-> Ack'
click 412 39
camera_saw 'SetStatusLight.*-> Ack'
click 90 230
camera_saw 'SetBrightness.*-> Ack'
click 59 178
camera_saw 'SelectStream.*-> Ack'
sleep 2
shot wine-steered
step "moved, light on, brightness and stream size set"

# A snapshot through the save dialog: the system's own (Wine's common dialog), its name box
# ready for a name.
click 59 355
dialog=$(window_named 'Save Image')
sleep 1
shot wine-save-dialog
# The dialog is a window of its own: without a window manager it gets the keyboard only when
# given it. Its name box has the focus, holding the proposed name: replace that.
xdotool windowfocus --sync "$dialog"
snapshot=$work/snapshot.jpg
xdotool key End shift+Home
xdotool type --delay 20 "Z:${snapshot//\//\\}"
xdotool key Return
for _ in $(seq 100); do
    [[ -s $snapshot ]] && break
    sleep 0.1
done
check_snapshot "$snapshot" "$work/camera.log" "the save dialog"
cp "$snapshot" "$out/wine-snapshot.jpg"

# Close: the settings go to Wine's registry.
close_window
"$wine" reg export 'HKCU\Software\Pellworth\Kestrel' "Z:${work//\//\\}\\settings.reg" /y \
    >/dev/null 2>&1 || fail "no settings key in the registry"
iconv -f UTF-16LE -t UTF-8 "$work/settings.reg" | tr -d '\r' >"$work/settings.txt"
for line in '"Address"="127.0.0.1"' "\"Port\"=\"$port\"" '"User"="admin"' \
    '"Password"="lanterns"'; do
    grep -qxF "$line" "$work/settings.txt" || fail "the registry lacks $line"
done
step "settings in the registry: $(grep '^"' "$work/settings.txt" | tr '\n' ' ')"

# ---- Second start: the settings are loaded; Connect needs nothing typed.
logons=$(grep -c 'Logon seq 0' "$work/camera.err")
start_window
shot wine-second-start
click 212 46
camera_saw 'Logon seq 0 user "admin" -> Ack' $((logons + 1))
step "the next start connected with the stored settings"
close_window

# ---- The message boxes as this platform draws them.
# Beside a copy of the folder's DLLs and plugins, as the window itself runs.
cp -r "$folder" "$work/boxes"
cp "$boxes" "$work/boxes/"
(cd "$work/boxes" && "$wine" explorer /desktop=Boxes,1024x768 "$(basename "$boxes")" \
    "Z:${out//\//\\}") >"$work/boxes.log" 2>&1 || true
for name in error-box exception-report; do
    [[ -s $out/$name.png ]] || fail "window_boxes drew no $name: $(cat "$work/boxes.log")"
    mv "$out/$name.png" "$out/wine-boxes-$name.png"
done
rm -f "$out/window.png"
step "the error box and the exception report drawn; screenshots in $out"
