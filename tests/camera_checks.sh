# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Shell checks against the simulated camera, for the scripts that run programs against it: the
# caller sets checks_name (the prefix of its messages) and sources this file.
: "${checks_name:?the caller names its checks}"

# The camera's fingerprint of a frame's data (frame_timing.h): the file's bytes from offset 400 on,
# eight at a time, then the bytes left over one by one.
fingerprint() {
    local size words hash word byte
    size=$(($(stat -c %s "$1") - 400))
    words=$((size / 8))
    hash=$((-3750763034362895579 ^ size))  # 0xCBF29CE484222325 as a signed 64-bit number
    for word in $(od -An -v -td8 -j400 -N$((words * 8)) "$1"); do
        hash=$(((hash ^ word) * 1099511628211))
        hash=$((hash ^ ((hash >> 32) & 0xFFFFFFFF)))
    done
    for byte in $(od -An -v -tu1 -j$((400 + words * 8)) "$1"); do
        hash=$(((hash ^ byte) * 1099511628211))
    done
    printf '%u\n' "$hash"
}

# Waits until something listens on 127.0.0.1:$1, for 30 s at the most (Wine starts slowly).
wait_for_port() {
    for _ in $(seq 300); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "$checks_name: nothing listens on port $1" >&2
    return 1
}

check_snapshot() {  # FILE TIMING_LOG WHAT
    local print
    [[ -s $1 ]] || { echo "$checks_name: $3: no snapshot" >&2; return 1; }
    [[ $(od -An -tx1 -N2 "$1" | tr -d ' ') == ffd8 ]] || { echo "$checks_name: $3: not a JPEG" >&2; return 1; }
    print=$(fingerprint "$1")
    if ! awk -v p="$print" '$2 == p { found = 1 } END { exit !found }' "$2"; then
        echo "$checks_name: $3: the snapshot is no frame the camera sent" >&2
        return 1
    fi
    echo "$checks_name: $3: a snapshot of $(stat -c %s "$1") bytes matches a sent frame"
}
